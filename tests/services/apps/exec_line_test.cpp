/*
 * Runs Exec lines through the two steps a caller needs, unescapeValue and then parseExecLine, and
 * compares the resulting argument vector. The context supplies the icon, name and file path that
 * %i, %c and %k expand to. No shell is involved, so pipes, substitutions and redirections come out
 * as plain words. A malformed line gives nullopt rather than a partial vector.
 */
#include "platform/linux/xdg/exec_line.hpp"

#include <gtest/gtest.h>

#include "platform/linux/xdg/desktop_entry.hpp"

namespace kestrune::xdg {
namespace {

using Argv = std::vector<std::string>;

TEST(ExecLineTest, ParsesAsTheDesktopEntryRulesSay) {
    const ExecContext context{"org.example.Icon", "Example App", "/apps/example.desktop"};
    struct Case {
        const char* line;  // as written in the file
        std::optional<Argv> argv;
    };
    // Backslashes are consumed twice. The file's a\\\\b becomes a\\b when the value is unescaped
    // and a\b when the quoted word is read. A lone %f is refused because dropping the code leaves
    // no program to run.
    const Case cases[] = {
        {"gedit %U", Argv{"gedit"}},
        {"vlc --started-from-file %F", Argv{"vlc", "--started-from-file"}},
        {"app --file=%f --keep", Argv{"app", "--file=", "--keep"}},  // inside a word only the code goes
        {"app --open=x%u", Argv{"app", "--open=x"}},
        {"app %i --name %c %k",
         Argv{"app", "--icon", "org.example.Icon", "--name", "Example App", "/apps/example.desktop"}},
        {"app 100%% %%HOME", Argv{"app", "100%", "%HOME"}},
        {"\"/opt/my app/run\" -x", Argv{"/opt/my app/run", "-x"}},
        {R"(app "say \\"hi\\"" "a\\\\b" "\\$HOME" "\\`id\\`")",
         Argv{"app", "say \"hi\"", "a\\b", "$HOME", "`id`"}},
        {"app \"a; rm -rf ~\" $(id) `id` | tee x > y & ;",
         Argv{"app", "a; rm -rf ~", "$(id)", "`id`", "|", "tee", "x", ">", "y", "&", ";"}},
        {"app\\sarg two\\tthree", Argv{"app", "arg", "two", "three"}},  // escapes first, then words
        {"  spaced   out  ", Argv{"spaced", "out"}},
        {"app %d %D %n %N %v %m", Argv{"app"}},
        {"app \"unterminated", std::nullopt},
        {"app %z", std::nullopt},
        {"app trailing%", std::nullopt},
        {"%f", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto raw = unescapeValue(c.line);
        EXPECT_EQ(parseExecLine(raw, context), c.argv) << c.line;
    }
}

TEST(ExecLineTest, IconCodeWithoutIconVanishes) {
    // With no icon in the context, %i adds neither --icon nor an empty argument.
    EXPECT_EQ(parseExecLine("app %i -x", {}), (Argv{"app", "-x"}));
}

}  // namespace
}  // namespace kestrune::xdg
