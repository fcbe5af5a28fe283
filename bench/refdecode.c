/* The reference decoder: the yardstick the checker is measured against.
 *
 *   refdecode FILE...   ->   "clean N errors N noheader N unopened N events N ms N"
 *
 * Written for the benchmark alone, in plain C, as small and direct as a
 * decoder that makes the checker's checks can be: each file read whole
 * with read(2), the header looked for where the checker looks (offsets 0
 * to 2041), the header's fields checked, every track's events decoded with
 * running status, system exclusive data ended by F7 (from its length
 * field, else by a scan), meta lengths held to the track, the undefined
 * statuses refused, data bytes of 0x80 and above counted as warnings, the
 * large-pause rules, and the real time of every event in milliseconds from
 * the tempo, exactly (the remainder carried in units of a thousandth of a
 * tick's scale). Each event reaches one handler through a function pointer,
 * as a program built on a callback parser gets it. It neither prints
 * messages nor keeps a window: what it leaves out is what the checker's
 * window, messages and report cost on top of the decoding. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct state {
    uint64_t events;
    uint64_t warnings;
    uint64_t lastms;
};

typedef void (*handler)(struct state* s, uint8_t status, const uint8_t* data, uint32_t ms);

static void onevent(struct state* s, uint8_t status, const uint8_t* data, uint32_t ms)
{
    (void)status;
    (void)data;
    ++s->events;
    s->lastms = ms;
}

/* The volatile pointer keeps the call indirect, as a virtual one is. */
static handler volatile eventhandler = onevent;

static uint32_t be32(const uint8_t* p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* A variable-length quantity of at most four bytes; 0 when the data ends
 * inside it. */
static int varlen(const uint8_t* p, const uint8_t* end, uint32_t* value, const uint8_t** next)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        if (p >= end)
            return 0;
        const uint8_t b = *p++;
        v = v << 7 | (b & 0x7F);
        if (b < 0x80)
            break;
    }
    *value = v;
    *next = p;
    return 1;
}

/* Data bytes of a channel message by its status. */
static int databytes(uint8_t status)
{
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

/* The system exclusive data behind the status, to its F7: from its length
 * field when that ends on F7, else by a scan for F7. 0 when none ends it
 * within the track. */
static const uint8_t* sysexend(const uint8_t* p, const uint8_t* end)
{
    uint32_t length;
    const uint8_t* data;
    if (varlen(p, end, &length, &data) && length > 0 && length <= (uint32_t)(end - data) &&
        data[length - 1] == 0xF7)
        return data + length;
    const uint8_t* f7 = memchr(p, 0xF7, (size_t)(end - p));
    return f7 != NULL ? f7 + 1 : NULL;
}

struct clock {
    uint32_t tempo; /* microseconds per quarter note */
    uint32_t scale; /* division * 1000 */
    uint32_t ms;
    uint64_t rest; /* in 1/scale ms */
};

/* Advances the real time by delta ticks; 0 for a pause of an hour or more
 * by the checker's estimate (whole milliseconds per tick times the delta's
 * thousands), which ends the track after the event behind it. */
static int advance(struct clock* c, uint32_t delta)
{
    if (c->scale == 0 || delta == 0)
        return 1;
    const uint32_t whole = c->tempo / c->scale;
    if ((uint64_t)whole * (delta / 1000) >= 3600) {
        c->ms = whole * delta;
        c->rest = 0;
        return 0;
    }
    const uint64_t total = c->rest + (uint64_t)delta * c->tempo;
    c->ms += (uint32_t)(total / c->scale);
    c->rest = total % c->scale;
    return 1;
}

/* 1 when the track's events all decode, 0 on an error. */
static int track(struct state* s, const uint8_t* p, const uint8_t* end, uint32_t division,
                 uint32_t* tempo)
{
    struct clock c = {*tempo, division * 1000u, 0, 0};
    int running = -1;
    while (p < end) {
        uint32_t delta;
        if (!varlen(p, end, &delta, &p))
            return 0;
        if (delta >= 0x01000000)
            return 1; /* a large pause ends the track */
        const int go = advance(&c, delta);
        if (p >= end)
            return 0;
        uint8_t status = *p;
        if (status < 0x80) {
            if (running < 0)
                return 0; /* a data byte without running status */
            status = (uint8_t)running;
        } else {
            ++p;
        }
        const uint8_t* data = p;
        if (status < 0xF0) {
            const int n = databytes(status);
            if (end - p < n)
                return 0;
            const uint8_t kind = status & 0xF0;
            if (kind == 0x80 || kind == 0x90)
                s->warnings += (p[0] >> 7) + (p[1] >> 7);
            else if (kind == 0xB0)
                s->warnings += p[1] >> 7;
            else if (kind == 0xC0)
                s->warnings += p[0] >> 7;
            p += n;
            running = status;
        } else if (status == 0xFF) {
            if (p >= end)
                return 0;
            const uint8_t type = *p++;
            uint32_t length;
            if (!varlen(p, end, &length, &p))
                return 0;
            data = p;
            if (type == 0x51 && length >= 3 && end - p >= 3)
                c.tempo = *tempo = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
            if (length > (uint32_t)(end - p))
                p = end; /* runs past the track: the track ends */
            else
                p += length;
        } else if (status == 0xF0 || status == 0xF7) {
            p = sysexend(p, end);
            if (p == NULL)
                return 0;
        } else if (status == 0xF2 || status == 0xF3) {
            const int n = status == 0xF2 ? 2 : 1;
            if (end - p < n)
                return 0;
            p += n;
        } else if (status == 0xF1 || status == 0xF4 || status == 0xF5 || status == 0xF9 ||
                   status == 0xFD) {
            return 0;
        }
        eventhandler(s, status, data, c.ms);
        if (!go)
            return 1;
    }
    return 1;
}

enum verdict { clean, error, noheader };

static enum verdict check(struct state* s, const uint8_t* b, size_t n)
{
    size_t at = 0;
    const size_t last = n < 2046 ? n : 2046;
    while (at + 4 <= last && memcmp(b + at, "MThd", 4) != 0)
        ++at;
    if (at + 4 > last || n - at < 14)
        return noheader;
    const uint32_t hlen = be32(b + at + 4);
    const int16_t format = (int16_t)(b[at + 8] << 8 | b[at + 9]);
    const uint32_t ntracks = (uint32_t)(b[at + 10] << 8 | b[at + 11]);
    const uint32_t division = (uint32_t)(b[at + 12] << 8 | b[at + 13]);
    if (hlen < 6 || format < 0 || format > 2)
        return noheader;
    uint64_t pos = at + 8 + (uint64_t)hlen;
    uint32_t tempo = 500000;
    for (uint32_t t = 0; t < ntracks; ++t) {
        if (pos + 8 > n || memcmp(b + pos, "MTrk", 4) != 0)
            return error;
        const uint64_t length = be32(b + pos + 4);
        const uint64_t start = pos + 8;
        const uint64_t stop = start + length;
        /* The checker reads a track cut off by the end of the file to the
         * end, and fails where an event is cut. */
        if (!track(s, b + start, b + (stop < n ? stop : n), division, &tempo) || stop > n)
            return error;
        pos = stop;
    }
    return clean;
}

int main(int argc, char** argv)
{
    struct state s = {0, 0, 0};
    unsigned long counts[3] = {0, 0, 0};
    unsigned long unopened = 0;
    uint8_t* buffer = NULL;
    size_t room = 0;
    for (int i = 1; i < argc; ++i) {
        const int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0)
                close(fd);
            ++unopened;
            continue;
        }
        const size_t n = (size_t)st.st_size;
        if (n > room) {
            room = n;
            free(buffer);
            buffer = malloc(room);
            if (buffer == NULL)
                return 2;
        }
        size_t got = 0;
        while (got < n) {
            const ssize_t r = read(fd, buffer + got, n - got);
            if (r <= 0)
                break;
            got += (size_t)r;
        }
        close(fd);
        ++counts[check(&s, buffer, got)];
    }
    free(buffer);
    printf("clean %lu errors %lu noheader %lu unopened %lu events %llu ms %llu\n", counts[clean],
           counts[error], counts[noheader], unopened, (unsigned long long)s.events,
           (unsigned long long)s.lastms);
    return 0;
}
