/*
 * Runs real child processes through the shell and exec script functions and compares the whole
 * result: exit code, ok flag and both streams. A command that fails, is killed, cannot be found or
 * times out still gives a result object, while wrongly typed arguments throw. The tests need a
 * POSIX shell and take real time, as several commands sleep.
 */
#include <gtest/gtest.h>

#include "corvane/script_engine/host.hpp"
#include "script_engine/js_support.hpp"

using namespace corvane;
using namespace corvane::script_engine;
using testkit::js_eval;
using testkit::js_throws;

namespace {

// A failed evaluation is recorded and gives a null value, so a caller's loop can go on to its next
// case.
Json run(const std::string& expression) {
    auto r = js_eval(expression);
    EXPECT_TRUE(r.ok()) << expression << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? *r : Json();
}

Json result(bool ok, int code, const std::string& out, const std::string& err) {
    return Json{{"exit_code", code}, {"ok", ok}, {"stderr", err}, {"stdout", out}};
}

}  // namespace

TEST(ProcessGlobals, ExitCodesAndStreams) {
    struct Case {
        std::string expression;
        Json expected;
    };
    // Bytes that are not UTF-8 each become the replacement character EF BF BD. A child killed by
    // signal 9 gives 128 + 9 = 137. exec turns arguments that are not strings into JSON text and
    // uses no shell, so $HOME stays literal.
    for (const Case& c : std::vector<Case>{
             {"shell('printf out; printf err >&2')", result(true, 0, "out", "err")},
             {"shell('echo \"a  b\"')", result(true, 0, "a  b\n", "")},
             {"shell('printf x; exit 3')", result(false, 3, "x", "")},
             {"shell('exit 255')", result(false, 255, "", "")},
             {"shell('printf \"\\\\377ok\"; printf \"\\\\376\" >&2')",
              result(true, 0, "\xEF\xBF\xBDok", "\xEF\xBF\xBD")},
             {"shell('printf before; kill -9 $$')", result(false, 137, "before", "")},
             {"exec('printf', ['%s|', 1, true, null, 'x', {a: 1}, [2]])",
              result(true, 0, "1|true|null|x|{\"a\":1}|[2]|", "")},
             {"exec('printf', ['%s', 'a b', '$HOME'])", result(true, 0, "a b$HOME", "")},
             {"exec('false', [])", result(false, 1, "", "")},
         }) {
        EXPECT_EQ(run(c.expression), c.expected) << c.expression;
    }
    // A program that was not found has no exit status, so the code is -1, as after a time-out, and
    // stderr carries the reason.
    const Json missing = run("exec('corvane-no-such-program', [])");
    EXPECT_EQ(missing["ok"], false);
    EXPECT_EQ(missing["exit_code"], -1);
    EXPECT_EQ(missing["stdout"], "");
    EXPECT_EQ(missing["stderr"], "program not found: corvane-no-such-program");
}

TEST(ProcessGlobals, ArgumentErrors) {
    for (const std::string second : {"{}", "'a b'", "null"})
        EXPECT_EQ(js_throws("exec('printf', " + second + ")"), "exec: second argument must be an array of string arguments")
            << second;
    EXPECT_EQ(js_throws("exec('printf')"), "Error calling function with 1 argument(s) while 2 where expected");
    EXPECT_EQ(js_throws("shell(5)"), "Error converting from js 'int' into type 'string'");
    EXPECT_EQ(js_throws("exec(null, [])"), "Error converting from js 'null' into type 'string'");
}

// The sleep of 1.2 seconds used below outlasts one second, so a time-out of 1.5 cut to 1, or '1'
// read as a number, would show up as a killed command.
TEST(ProcessGlobals, TimeOuts) {
    // At the time-out the child is killed and what it printed is dropped.
    EXPECT_EQ(run("shell('echo started; sleep 30', 1)"), result(false, -1, "", "command timed out after 1s"));
    EXPECT_EQ(run("exec('sleep', ['30'], 1)"), result(false, -1, "", "command timed out after 1s"));
    // Zero, negative, fractional, textual and missing time-outs all mean 30 seconds.
    for (const std::string t : {"0", "-4", "1.5", "'1'", "undefined"})
        EXPECT_EQ(run("shell('sleep 1.2; printf done', " + t + ")"), result(true, 0, "done", "")) << t;
    EXPECT_EQ(host_shell("sleep 1.2; printf done", 0), result(true, 0, "done", ""));
}

// A background child inherits stdout and stderr, so they stay open after the shell itself has
// exited.
TEST(ProcessGlobals, BackgroundChildrenHoldingTheStreams) {
    // The call waits until the streams close...
    EXPECT_EQ(run("shell('(sleep 1; echo late) & echo early', 10)"), result(true, 0, "early\nlate\n", ""));
    // ...or the time-out passes, which kills what is left.
    EXPECT_EQ(run("shell('sleep 30 & echo early', 1)"), result(false, -1, "", "command timed out after 1s"));
}
