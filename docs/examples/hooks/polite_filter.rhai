// docs/examples/hooks/polite_filter.rhai
// before_user_message(ctx, message): ctx has pid, agent, template, session_id,
// user_id and config (the hook file); message has role and content. The map it
// returns may hold reply, notice, suppress, inject and replace_message.
fn before_user_message(ctx, message) {
    if message.content.contains("idiot") {
        return #{ reply: "Let's keep it friendly. How can I help with your bicycle?" };
    }
    #{}
}
