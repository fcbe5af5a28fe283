#include "tally.h"

#include "noxtune.h"
#include "report.h"

#include "platform/shownname.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

using namespace tonkit::platform;

namespace {

// Counts by text, in the order first seen.
class counts {
public:
    void add(const std::string& key)
    {
        const auto found = index_.emplace(key, entries_.size());
        if (found.second)
            entries_.emplace_back(key, 0);
        ++entries_[found.first->second].second;
    }
    // The most frequent first; ties in the order first seen.
    std::vector<std::pair<std::string, uint32_t>> ranked() const
    {
        std::vector<std::pair<std::string, uint32_t>> out = entries_;
        std::stable_sort(out.begin(), out.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        return out;
    }
    bool empty() const { return entries_.empty(); }

private:
    std::vector<std::pair<std::string, uint32_t>> entries_;
    std::unordered_map<std::string, size_t> index_;
};

counts reasons;
counts oddkinds;

struct printed {
    std::string name;
    std::string bytes;   // 32 hex digits
    std::string events;  // 32 hex digits, or empty when the file did not parse
};
std::vector<printed> files;

struct group {
    bool sameevents;
    std::vector<size_t> members;  // indexes into files
};

// Groups of at least two files with the same key, in the order of their
// first file.
std::vector<std::vector<size_t>> bykey(const std::string printed::*key)
{
    std::unordered_map<std::string, size_t> index;
    std::vector<std::vector<size_t>> out;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& k = files[i].*key;
        if (k.empty())
            continue;
        const auto found = index.emplace(k, out.size());
        if (found.second)
            out.emplace_back();
        out[found.first->second].push_back(i);
    }
    out.erase(std::remove_if(out.begin(), out.end(), [](const auto& g) { return g.size() < 2; }),
              out.end());
    return out;
}

std::vector<group> groups()
{
    std::vector<group> out;
    for (auto& g : bykey(&printed::bytes))
        out.push_back(group{false, std::move(g)});
    // Events alike in files that are all the same bytes are that group
    // again: told once.
    for (auto& g : bykey(&printed::events)) {
        const bool onebytes = std::all_of(
            g.begin(), g.end(), [&](size_t i) { return files[i].bytes == files[g.front()].bytes; });
        if (!onebytes)
            out.push_back(group{true, std::move(g)});
    }
    std::stable_sort(out.begin(), out.end(), [](const group& a, const group& b) {
        return a.members.front() < b.members.front();
    });
    return out;
}

std::string jsoncounts(const counts& c)
{
    std::string o = "{";
    for (const auto& e : c.ranked()) {
        if (o.size() > 1)
            o += ",";
        o += "\"" + jsonstring(e.first.c_str()) + "\":" + std::to_string(e.second);
    }
    return o + "}";
}

}  // namespace

void tally(const char* text)
{
    switch (text[0]) {
    case 'r': reasons.add(text + 1); break;
    case 'o': oddkinds.add(text + 1); break;
    case 'd':
        if (std::strlen(text) >= 65) {
            const std::string events(text + 33, 32);
            files.push_back(printed{text + 65, std::string(text + 1, 32),
                                    events[0] == '-' ? std::string() : events});
        }
        break;
    default: break;
    }
}

void writereasons(FILE* out)
{
    if (reasons.empty() && oddkinds.empty())
        return;
    std::fprintf(out, "Reasons:\n");
    for (const counts* c : {&reasons, &oddkinds})
        for (const auto& e : c->ranked())
            std::fprintf(out, "    %8lu  %s%s\n", static_cast<unsigned long>(e.second),
                         c == &oddkinds ? "odd: " : "", e.first.c_str());
}

std::string jsonreasons()
{
    std::string o = ",\"reasons\":" + jsoncounts(reasons);
    if (runsettings.strict)
        o += ",\"odd\":" + std::to_string(oddfiles) + ",\"oddities\":" + jsoncounts(oddkinds);
    return o;
}

void writeduplicates(FILE* out)
{
    const bool terminal = outisterminal();
    for (const group& g : groups()) {
        std::fprintf(out, "%s (%lu files):\n",
                     g.sameevents ? "Same events in every track" : "Same bytes",
                     static_cast<unsigned long>(g.members.size()));
        for (const size_t i : g.members)
            std::fprintf(out, "    %s\n", shownname(files[i].name.c_str(), terminal).c_str());
    }
}

void writejsonduplicates(FILE* out)
{
    for (const group& g : groups()) {
        std::string o = std::string("{\"duplicates\":\"") + (g.sameevents ? "events" : "bytes") +
                        "\",\"paths\":[";
        for (size_t k = 0; k < g.members.size(); ++k)
            o += (k == 0 ? "\"" : ",\"") + jsonstring(files[g.members[k]].name.c_str()) + "\"";
        std::fprintf(out, "%s]}\n", o.c_str());
    }
}
