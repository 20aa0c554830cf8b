// Variables resolved to frame slots: shadowing, closures, loops, catch
// variables and `eval` must all still find the innermost declaration.
#include <gtest/gtest.h>

#include "rhai/rhai_support.hpp"

namespace corvane::rhai {
namespace {

using testing::expect_rows;

TEST(RhaiScope, InnermostDeclarationWins) {
    Engine engine;
    expect_rows(engine, {
        {"let x = 1; let x = x + 1; x", "2"},
        {"let x = 1; { let x = 10; x += 1; } x", "1"},
        {"let a = 1; let b = 2; { let c = 3; { let a = 4; b += a + c; } } [a, b]", "[1, 9]"},
        {"fn f(a, b) { let c = a * b; { let a = c; a + b } } f(3, 4)", "16"},
        {"let s = 0; for (x, i) in [5, 6] { let y = x * i; s += y; } s", "6"},
        {"let e = 1; try { throw 5; } catch (e) { e += 1; } e", "1"},
        {"let r = []; for i in 0..3 { let i = i * 10; r.push(i); } r", "[0, 10, 20]"},
        {"let k = 0; let x = 7; let f = |a| { let b = a + x; b * 2 }; f.call(1) + k", "16"},
        {"let x = 1; let f = |y| { let z = 3; let g = |w| w + x + y + z; g.call(4) }; f.call(2)", "10"},
        {"let x = 1; let f = || { let x = 5; x }; [f.call(), x]", "[5, 1]"},
        {"let n = 0; let add = |v| { n += v; }; add.call(2); add.call(3); n", "5"},
        {"let a = 1; { a = 2; } [a, 3]", "[2, 3]"},
        {"let a = 1; if true { a = 2 } [a]", "[2]"},
        {"let v = if true { [1, 2] } else { [3] }[1]; v", "2"},
        // variables an eval text leaves behind shadow the ones before them
        {"let y = 0; eval(\"let y = 1;\"); y", "1"},
        {"fn f() { let y = 0; eval(\"let y = 2;\"); y += 1; y } f()", "3"},
        {"let y = 0; { eval(\"let y = 1;\"); } y", "0"},
        {"let a = 1; let a2 = eval(\"let b = a + 1; b\"); [a, a2, b]", "[1, 2, 2]"},
    });
}

}  // namespace
}  // namespace corvane::rhai
