// File names printed by the programs never drive the terminal: on a
// terminal their control characters are shown as escapes; into a pipe they
// stay byte for byte what they are.
#include "programs.h"

namespace {

struct shownas {
    std::string name;
    std::string onterminal;  // as a terminal shows it
};

const std::vector<shownas>& names()
{
    static const std::vector<shownas> table = {
        {"a\x1b[2Jb\x1b]0;pwned\x07.mid", "a\\x1b[2Jb\\x1b]0;pwned\\x07.mid"},
        {"bad\x1b[31mred.mid", "bad\\x1b[31mred.mid"},
        {"bell\x07.mid", "bell\\x07.mid"},
        {"new\nline.mid", "new\\x0aline.mid"},
        {"tab\t.mid", "tab\\x09.mid"},
        {"lone\x9b"
         "31m.mid",
         "lone\\x9b31m.mid"},
        {"c1\xc2\x9b"
         "31m.mid",
         "c1\\xc2\\x9b31m.mid"},
        {"not\xff\xfeutf8.mid", "not\\xff\\xfeutf8.mid"},
        {"caf\xc3\xa9.mid", "caf\xc3\xa9.mid"},
        {"plain.mid", "plain.mid"},
    };
    return table;
}

// What a terminal must never receive from a name: C0 controls other than
// the program's own line ends, DEL, C1 controls and bytes of no UTF-8.
std::string controlsin(const std::string& screen)
{
    std::string found;
    for (size_t i = 0; i < screen.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(screen[i]);
        const bool lineend = c == '\r' || c == '\n';
        const bool c1 = c == 0xC2 && i + 1 < screen.size() &&
                        static_cast<unsigned char>(screen[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(screen[i + 1]) <= 0x9F;
        if ((c < 0x20 && !lineend) || c == 0x7F || c == 0x9B || c == 0xFF || c == 0xFE || c1)
            found += "byte " + std::to_string(c) + " at " + std::to_string(i) + "; ";
    }
    return found;
}

// Each program with a message that names a file given by the user.
std::vector<std::vector<std::string>> commands(const tempdir& dir, const std::string& name)
{
    const std::string missing = dir / ("missing-" + name);
    return {
        {MIDIDUMP, missing},
        {MIDIDUMP, dir / name},  // a warning names the file
        {MIDICOPY, missing, dir / "out.mid"},
        {MIDICOPY, dir / name, dir / ("no-folder-" + name) + "/out.mid"},
        {MIDIUNDUMP, missing, dir / "out.mid"},
        {MIDIUNDUMP, dir / "listing.txt", dir / ("no-folder-" + name) + "/out.mid"},
    };
}

TEST(Names, ATerminalSeesControlCharactersEscaped)
{
    tempdir dir;
    writetext(dir / "listing.txt", "header format=0 tracks=0 division=96\n");
    for (const shownas& n : names()) {
        // Format 0 with two tracks: a warning.
        writefile(dir / n.name,
                  mthd(0, 2, 96) + mtrk({0x00, 0xFF, 0x2F, 0x00}) + mtrk({0x00, 0xFF, 0x2F, 0x00}));
        for (const std::vector<std::string>& args : commands(dir, n.name)) {
            runresult r = runonterminal(args);
            EXPECT_EQ(controlsin(r.out), "") << args[0] << " " << n.onterminal << ": " << r.out;
            EXPECT_NE(r.out.find(n.onterminal), std::string::npos)
                << args[0] << " " << n.onterminal << ": " << r.out;
        }
        std::remove((dir / n.name).c_str());
    }
}

TEST(Names, APipeGetsTheNamesAsTheyAre)
{
    tempdir dir;
    writetext(dir / "listing.txt", "header format=0 tracks=0 division=96\n");
    for (const shownas& n : names()) {
        writefile(dir / n.name,
                  mthd(0, 2, 96) + mtrk({0x00, 0xFF, 0x2F, 0x00}) + mtrk({0x00, 0xFF, 0x2F, 0x00}));
        for (const std::vector<std::string>& args : commands(dir, n.name)) {
            const runresult r = run(args);
            EXPECT_NE(r.err.find(n.name), std::string::npos) << args[0] << ": " << r.err;
        }
        std::remove((dir / n.name).c_str());
    }
    // The exact lines, for a name that a terminal would obey.
    const std::string evil = dir / "bad\x1b[31mred.mid";
    EXPECT_EQ(run({MIDIDUMP, evil}).err,
              "mididump: cannot open " + evil + ": No such file or directory\n");
}

}  // namespace
