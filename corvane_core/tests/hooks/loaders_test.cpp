#include <gtest/gtest.h>

#include "corvane/hooks/escalate.hpp"
#include "corvane/hooks/faq_cache.hpp"
#include "corvane/hooks/inject.hpp"
#include "corvane/hooks/loaders.hpp"
#include "corvane/hooks/memory.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::hooks;

namespace {

struct Loaders : ::testing::Test {
    testkit::TempDir dir;
    std::string file(const std::string& name, const std::string& text) { return dir.write(name, text).string(); }
};

}  // namespace

TEST_F(Loaders, KindsInOrderWithTheirNameRules) {
    auto kinds = builtin_hook_loaders();
    ASSERT_EQ(kinds.size(), 5u);
    std::vector<std::string> names;
    for (const auto& k : kinds) names.emplace_back(k->kind());
    EXPECT_EQ(names, (std::vector<std::string>{"faq_cache", "inject", "escalate", "memory", "script_hook"}));
    EXPECT_EQ(dll_hook_loader()->kind(), "dll_hook");

    struct Case {
        std::string file, text, name;
    };
    const std::string db = dir.file("mem/memory.db");
    const std::vector<Case> cases = {
        {"support.yaml", "short_circuit: true\n", "support"},                       // no kind: FAQ cache
        {"five.yaml", "kind: 5\n", "five"},                                         // a non-text kind too
        {"spaces.yaml", "kind: faq_cache\nname: '   '\n", "spaces"},
        {"faq.yaml", "kind: faq_cache\nname: '  support  '\n", "support"},
        {"inj.yaml", "kind: inject\nname: ' support '\n", " support "},
        {"inj2.yaml", "kind: inject\nname: '  '\n", "inj2"},
        {"esc.yaml", "kind: escalate\n", "esc"},
        {"mem.yaml", "kind: memory\nname: ' m '\ndb_path: " + db + "\n", "m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto loaded = load_builtin_hook(file(c.file, c.text));
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        ASSERT_TRUE(loaded->has_value());
        EXPECT_EQ((*loaded)->name, c.name);
        EXPECT_TRUE((*loaded)->config && (*loaded)->config->is_object());
    }
    auto faq = *load_builtin_hook(file("plain.yaml", "kind: faq_cache\n"));
    auto* hook = dynamic_cast<FaqCacheHook*>(faq->hook.get());
    ASSERT_NE(hook, nullptr);
    EXPECT_EQ(hook->config().db_path, "data/faq_cache.db");
    auto lead = *load_builtin_hook(file("lead.yaml", "kind: faq_cache\ndb_path: ' data/x.db'\n"));
    EXPECT_EQ(dynamic_cast<FaqCacheHook*>(lead->hook.get())->config().db_path, " data/x.db");
    auto inj = *load_builtin_hook(file("i.yaml", "kind: inject\nmessages:\n  - content: hi\n"));
    EXPECT_NE(dynamic_cast<InjectHook*>(inj->hook.get()), nullptr);
    auto esc = *load_builtin_hook(file("e.yaml", "kind: escalate\nmessage: x\n"));
    EXPECT_NE(dynamic_cast<EscalateHook*>(esc->hook.get()), nullptr);
    auto mem = *load_builtin_hook(file("m.yaml", "kind: memory\ndb_path: " + db + "\n"));
    EXPECT_NE(dynamic_cast<MemoryHook*>(mem->hook.get()), nullptr);
}

TEST_F(Loaders, DeclinedAndFailingFiles) {
    // A capitalised kind matches nothing, for both loaders.
    const auto upper = file("upper.yaml", "kind: Memory\n");
    auto none = load_builtin_hook(upper);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
    EXPECT_FALSE(load_dll_hook(upper)->has_value());

    // Invalid YAML is reported by the first loader.
    auto bad = load_builtin_hook(file("bad.yaml", "kind: [unclosed\n"));
    ASSERT_FALSE(bad.ok());
    // An inject file that forgets its kind becomes an FAQ cache hook; a
    // kind-less file that does not read as one fails with that reader's error.
    auto forgot = load_builtin_hook(file("forgot.yaml", "messages: [{content: hi}]\nfirst_n: 2\n"));
    ASSERT_TRUE(forgot.ok());
    EXPECT_NE(dynamic_cast<FaqCacheHook*>((*forgot)->hook.get()), nullptr);
    EXPECT_FALSE(load_builtin_hook(file("bad_faq.yaml", "short_circuit: [1]\n")).ok());
    // An inject message without content.
    EXPECT_FALSE(load_builtin_hook(file("nocontent.yaml", "kind: inject\nmessages:\n  - role: user\n")).ok());
    // A memory file whose database cannot be opened.
    dir.write("afile", "not a directory");
    auto mem2 = load_builtin_hook(file("mem2.yaml", "kind: memory\ndb_path: " + dir.file("afile") + "/m.db\n"));
    EXPECT_FALSE(mem2.ok());
    // A script hook names its script, and its name is in the error.
    auto script = load_builtin_hook(file("greet.yaml", "kind: script_hook\n"));
    ASSERT_FALSE(script.ok());
    EXPECT_EQ(script.error(), "script_hook 'greet': 'script' path is required");
    auto built = load_builtin_hook(file("greet2.yaml", "kind: script_hook\nscript: greet.rhai\n"));
    ASSERT_FALSE(built.ok());
    EXPECT_NE(built.error().find("script_hook 'greet2': "), std::string::npos);
    // A missing file.
    EXPECT_FALSE(load_builtin_hook(dir.file("absent.yaml")).ok());
}

TEST_F(Loaders, DllHookFiles) {
    struct Case {
        std::string text, error;
    };
    const std::vector<Case> cases = {
        {"kind: dll_hook\n", "dll_hook 'dll_hook': 'hook' (kind name) is required"},
        {"kind: dll_hook\nname: ''\nhook: h\n", "dll_hook '': 'path' is required"},
        {"kind: dll_hook\nname: p\nhook: h\npath: lib.so\n", "dll_hook 'p': native plug-ins are not part of this build"},
    };
    for (const auto& c : cases) {
        auto path = file("dll.yaml", c.text);
        EXPECT_FALSE(load_builtin_hook(path)->has_value());
        auto loaded = load_dll_hook(path);
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error(), c.error);
    }
    EXPECT_FALSE(load_dll_hook(file("other.yaml", "kind: inject\n"))->has_value());
}

TEST(HookList, UpsertReplacesInPlaceAndFindTakesTheFirst) {
    std::vector<HookEntry> list;
    auto a = std::make_shared<Hook>(), b = std::make_shared<Hook>(), c = std::make_shared<Hook>();
    upsert_hook(list, {"a", Json(1), a});
    upsert_hook(list, {"b", Json(2), b});
    upsert_hook(list, {"a", Json(3), c});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].hook, c);
    EXPECT_EQ(list[0].config, Json(3));
    EXPECT_EQ(find_hook(list, "b")->hook, b);
    EXPECT_EQ(find_hook(list, "B"), nullptr);
}
