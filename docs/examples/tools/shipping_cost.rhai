// docs/examples/tools/shipping_cost.rhai
fn run(args, config) {
    let kg = args.weight_kg;
    if kg <= 0.0 { return #{ error: "the weight must be positive" }; }
    let cost = if kg < 5.0 { 4.9 } else { 4.9 + (kg - 5.0) * 0.8 };
    `Shipping costs ${cost} EUR`
}
