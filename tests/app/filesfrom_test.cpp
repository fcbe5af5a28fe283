// --files-from: names from a list (or standard input), one a line or each
// ended by a zero byte with --null, each taken as it stands.
#include "expect.h"
#include "programs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// program with args in d, standard input read from the file input.
runresult scanwithinput(const tempdir& d, const std::vector<std::string>& args,
                        const std::string& input, const std::string& program = progress)
{
    runoptions o;
    o.cwd = d.path();
    o.stdinfd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (o.stdinfd < 0)
        throw std::runtime_error("cannot open " + input);
    runresult r = run(commandline(program, args), o);
    ::close(o.stdinfd);
    return r;
}

// The --json objects' paths, in order.
std::vector<std::string> paths(const std::string& json)
{
    std::vector<std::string> out;
    const std::string key = "{\"path\":\"";
    for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1))
        out.push_back(
            json.substr(at + key.size(), json.find('"', at + key.size()) - at - key.size()));
    return out;
}

TEST(FilesFrom, TheNamesFindPrintsWithNull)
{
    tempdir d;
    // Names a shell or a line-based list would take apart: blanks, a line
    // end, a pattern's characters, a leading dash, a name a folder down.
    const std::vector<std::string> names = {"./with space.mid", "./new\nline.mid", "./star*.mid",
                                            "./-dash.mid", "./sub/deep.mid"};
    for (const std::string& n : names)
        d.file(n.substr(2), n == "./star*.mid" ? truncatedmidi() : cleanmidi());
    // A file that no name of the list names, though a pattern would match it.
    d.file("starry.mid", truncatedmidi());
    runoptions o;
    o.cwd = d.path();
    const runresult found =
        run({"/usr/bin/find", ".", "-name", "*.mid", "!", "-name", "starry.mid", "-print0"}, o);
    ASSERT_EQ(found.status, 0) << found.err;
    d.file("list", bytes(found.out.begin(), found.out.end()));

    for (const std::string& from : {std::string("list"), std::string("-")}) {
        SCOPED_TRACE(from);
        const runresult why =
            scanwithinput(d, {"--why", "--null", "--files-from", from}, (d / "list").c_str());
        EXPECT_EQ(why.out,
                  "./star*.mid: not valid: unexpected end of file in track 1 at byte 28\n" +
                      summary(5, 5, 1) + reasons({{1, "not valid: unexpected end of file"}}));
        EXPECT_EQ(why.err, "");
        const runresult json =
            scanwithinput(d, {"--json", "--null", "--files-from=" + from}, (d / "list").c_str());
        std::vector<std::string> listed;
        for (size_t at = 0, end; (end = found.out.find('\0', at)) != std::string::npos;
             at = end + 1)
            listed.push_back(found.out.substr(at, end - at));
        std::vector<std::string> shown = paths(json.out);
        for (std::string& p : shown)
            for (size_t at; (at = p.find("\\u000a")) != std::string::npos;)
                p.replace(at, 6, "\n");
        EXPECT_EQ(shown, listed);
    }
}

struct listcase {
    const char* name;
    std::vector<std::string> args;  // the list is the file "list"
    std::string list;
    std::string out;
    std::string err;
    int status;
};

void PrintTo(const listcase& c, std::ostream* os) { *os << c.name; }

class Lists : public testing::TestWithParam<listcase> {};

TEST_P(Lists, EachNameAsItStands)
{
    const listcase& c = GetParam();
    tempdir d;
    d.file("a.mid", cleanmidi());
    d.file("b.mid", truncatedmidi());
    d.file("*.mid", truncatedmidi());
    d.file("sub/c.mid", truncatedmidi());
    d.file("list", bytes(c.list.begin(), c.list.end()));
    const runresult r = scan(d, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

const std::string noentry = "No such file or directory";
const std::string cut = ": not valid: unexpected end of file in track 1 at byte 28\n";
const std::string cutreason = "not valid: unexpected end of file";

INSTANTIATE_TEST_SUITE_P(
    Noxtune, Lists,
    testing::Values(
        // A pattern's characters in a list are a name: "*.mid" is one file.
        listcase{"nopatterns",
                 {"--why", "--files-from", "list"},
                 "*.mid\n",
                 "*.mid" + cut + summary(1, 1, 1) + reasons({{1, cutreason}}),
                 "",
                 0},
        // Reported like any other name: a missing one cannot be opened, in
        // the plain form too.
        listcase{"missing",
                 {"--status", "--files-from", "list"},
                 "a.mid\nmissing.mid\n",
                 summary(1, 1, 0),
                 scanning("a.mid") + checking("a.mid") + "cannot open missing.mid: " + noentry +
                     "\n" + clearing,
                 2},
        listcase{"missingplain",
                 {"--files-from", "list"},
                 "missing.mid\n",
                 summary(0, 0, 0),
                 "cannot open missing.mid\n" + clearing,
                 0},
        // A folder is walked only with -r, as a folder given as a pattern is.
        listcase{"folder",
                 {"--why", "--files-from", "list"},
                 "sub\n",
                 "sub: cannot open: a folder, not a file\n" + summary(0, 0, 0) +
                     reasons({{1, "cannot open: a folder, not a file"}}),
                 "",
                 0},
        listcase{"folderrecursive",
                 {"--why", "-r", "--files-from", "list"},
                 "sub\n",
                 "sub/c.mid" + cut + summary(1, 1, 1) + reasons({{1, cutreason}}),
                 "",
                 0},
        // The patterns come first, then the list.
        listcase{"withpatterns",
                 {"--why", "--files-from", "list", "b.mid"},
                 "sub/c.mid\n",
                 "b.mid" + cut + "sub/c.mid" + cut + summary(2, 2, 2) + reasons({{2, cutreason}}),
                 "",
                 0},
        // Without --null a zero byte is no end: the name holds it, and no
        // such file is there.
        listcase{"lines",
                 {"--why", "--files-from", "list"},
                 "b.mid\n\nsub/c.mid",
                 "b.mid" + cut + "sub/c.mid" + cut + summary(2, 2, 2) + reasons({{2, cutreason}}),
                 "",
                 0},
        // Nothing is checked when the list cannot be read.
        listcase{"nolist",
                 {"--why", "--files-from", "none", "a.mid"},
                 "",
                 "",
                 "cannot read the list none: " + noentry + "\n",
                 2},
        listcase{"listisafolder",
                 {"--files-from", "sub", "a.mid"},
                 "",
                 summary(1, 1, 0),
                 scanning("a.mid") + checking("a.mid") +
                     "cannot read the list sub: Is a directory\n" + clearing,
                 2}),
    [](const testing::TestParamInfo<listcase>& info) { return std::string(info.param.name); });

}  // namespace
