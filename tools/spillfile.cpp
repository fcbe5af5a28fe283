#include "spillfile.h"

#include <cerrno>
#include <cstring>

// In the file, a segment is its head (the offset of the chain's next
// segment, -1 for none, and the length of what follows) and then records,
// each a length and its bytes, as in memory. The file lives only as long
// as the process, so the numbers are written as the process holds them.
namespace {

struct segmenthead {
    int64_t next;
    uint64_t length;
};

constexpr size_t recordhead = sizeof(uint64_t);

}  // namespace

spillfile::spillfile(size_t chains, size_t budget) : chains_(chains), budget_(budget) {}

spillfile::~spillfile()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

bool spillfile::fail(int error)
{
    if (why_.empty())
        why_ = error != 0 ? std::strerror(error) : "the temporary file ends early";
    return false;
}

bool spillfile::add(size_t c, const void* head, size_t headlength, const char* data, size_t n)
{
    if (!why_.empty() || reading_ || c >= chains_.size())
        return fail(EINVAL);
    chain& ch = chains_[c];
    const size_t size = recordhead + headlength + n;
    if (held_ + size > budget_ && !flushall())
        return false;
    // A record larger than memory may hold goes straight to the file,
    // behind what the chain held, so that the order stays.
    if (size > budget_) {
        const bigrecord big = {head, headlength, data, n};
        return writesegment(ch, &big);
    }
    const uint64_t length = headlength + n;
    ch.held.append(reinterpret_cast<const char*>(&length), recordhead);
    if (headlength > 0)
        ch.held.append(static_cast<const char*>(head), headlength);
    if (n > 0)
        ch.held.append(data, n);
    held_ += size;
    return true;
}

bool spillfile::flushall()
{
    for (chain& ch : chains_)
        if (!ch.held.empty() && !writesegment(ch, nullptr))
            return false;
    held_ = 0;
    return true;
}

bool spillfile::writeat(off_t at, const void* data, size_t n)
{
    if (fseeko(file_, at, SEEK_SET) != 0)
        return fail(errno);
    if (n > 0 && std::fwrite(data, 1, n, file_) != n)
        return fail(errno);
    return true;
}

bool spillfile::readat(off_t at, void* data, size_t n)
{
    if (fseeko(file_, at, SEEK_SET) != 0)
        return fail(errno);
    if (n > 0 && std::fread(data, 1, n, file_) != n)
        return fail(std::ferror(file_) ? errno : 0);
    return true;
}

// Writes n bytes at the file's position; a piece of none may have no data.
bool spillfile::put(const void* data, size_t n)
{
    return n == 0 || std::fwrite(data, 1, n, file_) == n;
}

bool spillfile::writesegment(chain& ch, const bigrecord* big)
{
    if (file_ == nullptr && (file_ = std::tmpfile()) == nullptr)
        return fail(errno);
    if (fseeko(file_, 0, SEEK_END) != 0)
        return fail(errno);
    const off_t at = ftello(file_);
    if (at < 0)
        return fail(errno);
    const uint64_t bigsize = big != nullptr ? recordhead + big->headlength + big->length : 0;
    const segmenthead head = {-1, ch.held.size() + bigsize};
    if (!writeat(at, &head, sizeof head))
        return false;
    if (!put(ch.held.data(), ch.held.size()))
        return fail(errno);
    if (big != nullptr) {
        const uint64_t length = big->headlength + big->length;
        if (!put(&length, recordhead) || !put(big->head, big->headlength) ||
            !put(big->data, big->length))
            return fail(errno);
    }
    // The previous segment's link names this one.
    const int64_t link = at;
    if (ch.last >= 0 && !writeat(ch.last, &link, sizeof link))
        return false;
    if (ch.first < 0)
        ch.first = at;
    ch.last = at;
    held_ -= ch.held.size() < held_ ? ch.held.size() : held_;
    std::string().swap(ch.held);  // its memory too: another chain may need it
    return true;
}

bool spillfile::next(size_t c, std::string& record)
{
    record.clear();
    if (!why_.empty() || c >= chains_.size())
        return false;
    reading_ = true;
    chain& ch = chains_[c];
    if (read_.chain != c) {
        read_ = cursor();
        read_.chain = c;
        read_.nextsegment = ch.first;
    }
    while (read_.left == 0 && read_.nextsegment >= 0) {
        segmenthead head;
        if (!readat(read_.nextsegment, &head, sizeof head))
            return false;
        read_.at = read_.nextsegment + static_cast<off_t>(sizeof head);
        read_.left = head.length;
        read_.nextsegment = head.next;
    }
    if (read_.left > 0) {
        uint64_t length;
        if (read_.left < recordhead || !readat(read_.at, &length, recordhead) ||
            length > read_.left - recordhead)
            return why_.empty() ? fail(0) : false;
        record.resize(static_cast<size_t>(length));
        if (!readat(read_.at + static_cast<off_t>(recordhead), &record[0], record.size()))
            return false;
        read_.at += static_cast<off_t>(recordhead + length);
        read_.left -= recordhead + length;
        return true;
    }
    if (read_.heldat + recordhead > ch.held.size())
        return false;
    uint64_t length;
    std::memcpy(&length, ch.held.data() + read_.heldat, recordhead);
    record.assign(ch.held, read_.heldat + recordhead, static_cast<size_t>(length));
    read_.heldat += recordhead + static_cast<size_t>(length);
    return true;
}
