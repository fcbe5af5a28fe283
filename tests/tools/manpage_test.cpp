// man mididump describes each line of the listing; the lines themselves are
// made from the library's table of event kinds (examples/listing.h). The
// page's list of events must name every kind a line can have, with the
// fields in the order the listing writes them, and nothing else.
#include "listing.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tonkit;

// The page's events section ("The events, with their fields:" up to the
// next section) as words, with the font escapes and quotes taken out.
std::vector<std::string> eventwords()
{
    const std::string page = readtext(MIDIDUMP_PAGE);
    const size_t from = page.find("The events, with their fields:");
    const size_t to = page.find("\n.SH ", from);
    EXPECT_NE(from, std::string::npos);
    std::string text = page.substr(from, to - from);
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\\f") == 0) {
            i += 2;  // \fB \fR \fI
            plain += ' ';
        } else if (text.compare(i, 4, "\\(dq") == 0) {
            i += 3;
            plain += ' ';
        } else if (text[i] == ',' || text[i] == '"' || text[i] == '[' || text[i] == ']' ||
                   text[i] == '(' || text[i] == ')') {
            plain += ' ';
        } else {
            plain += text[i];
        }
    }
    std::vector<std::string> words;
    std::istringstream split(plain);
    for (std::string w; split >> w;)
        words.push_back(w);
    return words;
}

TEST(Manpage, TheEventsOfTheListingAreTheTableOfKinds)
{
    // Every kind name on the page, with the keys (words ending in '=') that
    // follow it up to the next kind name or dot request.
    std::map<std::string, std::vector<std::string>> page;
    std::string current;
    for (const std::string& w : eventwords()) {
        eventkind k;
        if (findkind(w.data(), static_cast<uint32_t>(w.size()), k)) {
            current = w;
            page[current];
        } else if (w[0] == '.') {
            current.clear();
        } else if (!current.empty() && w.size() > 1 && w.back() == '=') {
            page[current].push_back(w.substr(0, w.size() - 1));
        }
    }
    std::vector<std::string> listed;
    for (const eventkindinfo& info : eventkinds) {
        const eventkind k = info.kind;
        if (listing::listedkind(k) != k || !listing::makeable(k))
            continue;
        listed.push_back(info.name);
        std::vector<std::string> keys;
        for (const listing::field& f : listing::fieldsof(k))
            keys.push_back(f.key);
        if (listing::hasdata(k) && k != eventkind::text) {
            keys.push_back("length");
            keys.push_back("data");
        }
        const auto found = page.find(info.name);
        ASSERT_NE(found, page.end()) << info.name << " is not on the page";
        EXPECT_EQ(found->second, keys) << info.name;
    }
    for (const auto& entry : page)
        EXPECT_NE(std::find(listed.begin(), listed.end(), entry.first), listed.end())
            << entry.first << " is on the page but no line has it";
    EXPECT_GE(listed.size(), 30u);
}

}  // namespace
