// tonkit: a Standard MIDI File library.
//
// This is the library's one public header; everything it declares is in
// namespace tonkit. It declares the byte stream (midistream), the callback
// parser (midireader), events as values (midievent, the table of event
// kinds, and eventadapter, which turns the parser's calls into values), the
// writer (midiwriter), the time-ordered multi-track reader (midimerger), the
// copier (midicopier), a song held in memory (miditrack, midisong,
// miditempomap) and the name functions: the library's display names and the
// standard General MIDI Level 1 names.
//
// Conventions used throughout:
//  - operations return 1 for success and 0 for failure;
//  - file positions are 32-bit signed, -1 meaning "not found";
//  - problems in the input are reported through the virtual error() (the
//    operation fails) and warning() (processing goes on); nothing a file
//    contains can trigger an assertion, assertions guard caller mistakes only;
//  - data pointers handed to handlers point into the reader's window: they are
//    valid only during the call, not zero-terminated, and must not be written;
//  - a handler steers the parse through named operations (stopreading,
//    stoptrack), never by writing the reader's state.
#ifndef TONKIT_TONKIT_H
#define TONKIT_TONKIT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

// Branch and value hints for the reader's hot path (GCC and clang; other
// compilers get plain code). TONKIT_ASSUME states an invariant the compiler
// cannot see; it must hold, as nothing checks it.
#if defined(__GNUC__) || defined(__clang__)
#define TONKIT_LIKELY(x) __builtin_expect(!!(x), 1)
#define TONKIT_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define TONKIT_ASSUME(x) ((x) ? (void)0 : __builtin_unreachable())
#define TONKIT_INLINE inline __attribute__((always_inline))
#else
#define TONKIT_LIKELY(x) (x)
#define TONKIT_UNLIKELY(x) (x)
#define TONKIT_ASSUME(x) ((void)0)
#define TONKIT_INLINE inline
#endif

namespace tonkit {

// ---------------------------------------------------------------------------
// Assertions
// ---------------------------------------------------------------------------

// Writes "Assertion failed: <text>, file TONKIT, line <line>" to stderr.
void tonkit_assertreport(const char* text, int line);
// The same report, then abort(). Never returns.
[[noreturn]] void tonkit_assertfail(const char* text, int line);

#define TONKIT_ASSERT(cond) ((cond) ? (void)0 : ::tonkit::tonkit_assertfail(#cond, __LINE__))

// ---------------------------------------------------------------------------
// midistream: a file or a memory block seen through one window buffer
// ---------------------------------------------------------------------------

class midistream {
public:
    enum : uint16_t {
        filewindow = 1024,  // window of a file stream
        smallwindow = 16,   // built-in fallback buffer
    };
    enum : int32_t { maxwhole = 32767 };  // modewhole loads files of 1..32767 bytes whole
    // Stream modes.
    enum : uint8_t {
        modewindow = 0,  // read through the 1024-byte window
        modewhole = 1,   // read; a file of 1..32767 bytes is loaded whole at open
        modewrite = 2,   // write ("wb"); a caller's file is written from position
                         // 0, so it must be seekable
    };

    // Opens path (or uses the caller's open file) in a mode above; any other
    // value reads as modewindow. The path is kept by pointer. When the file
    // cannot be opened, file() is null and errno holds the system's reason,
    // as fopen left it (nothing after it changes errno): for messages such
    // as "cannot open x.mid: No such file or directory". The same holds for
    // midireader's constructor and open().
    midistream(const char* path, FILE* file, uint8_t mode);
    // Reads a memory block of length bytes; ownsblock hands it over (freed
    // with free() by close). Blocks of any 32-bit length are served whole.
    midistream(uint8_t* block, int32_t length, uint8_t ownsblock);
    virtual ~midistream();                      // slot 0: close()
    virtual void error(const char* message);    // slot 1: "error: %s\n" on stderr
    virtual void warning(const char* message);  // slot 2: "warning: %s\n" on stderr

    // (Re)initialises the stream; only for a stream that holds no file and no
    // allocated buffer. Returns 1 if a file is attached afterwards.
    int open(const char* path, FILE* file, uint8_t mode);
    // The same over a memory block, as the block constructor does; 1 when
    // there is a block.
    int open(uint8_t* block, int32_t length, uint8_t ownsblock);
    // Pointer to count bytes standing for positions pos..pos+count-1, or null.
    // Reading: loads the window if needed. Writing: the caller stores all
    // count bytes. Valid until the next map, flush or close.
    uint8_t* map(int32_t pos, uint16_t count);
    // Bytes that one map at pos can deliver (at most 65535).
    uint16_t available(int32_t pos) const;
    // Writing: writes the pending window. A failure is reported through
    // error ("write error (maybe disk full)") the first time only; the bytes
    // stay pending and later flushes try again, silently.
    void flush();
    // flush, close an owned file, free an owned buffer. A writing stream
    // also checks that its last bytes reached the file (fclose of an owned
    // file, fflush of a caller's) and reports a failure as flush does.
    void close();
    // 1 once a write to the file has failed (write-back or close): bytes
    // may be missing from the file. A stream without a file never fails.
    int writefailed() const { return writefailed_; }

    // The path given to the constructor or open (kept by pointer), or null.
    const char* filename() const { return filename_; }
    // The open file, or null (memory block, or the file could not be opened).
    FILE* file() const { return file_; }
    // Reading: the length of the file or block in bytes (32-bit; 0 for a
    // file above 2 GiB - 1, see oversize). Writing: the end of the bytes
    // written so far.
    int32_t midilength() const { return length_; }
    // The file opened for reading is longer than 32-bit positions reach
    // (2 GiB - 1 bytes): its length reads as 0, so no part of it is read.
    int oversize() const { return oversize_; }
    // Window capacity: 1024, 16, or the length of a file loaded whole or of
    // a memory block.
    uint32_t buffersize() const { return buffersize_; }

protected:
    const char* filename_ = nullptr;
    FILE* file_ = nullptr;
    uint8_t* buffer_ = nullptr;
    // At most 1024 for a file stream; 32 bits so that a memory block of
    // 64 KiB or more is served whole rather than by its low 16 bits.
    uint32_t buffersize_ = 0;
    uint32_t windowlength_ = 0;
    int32_t windowpos_ = 0;
    uint8_t writing_ = 0;
    uint8_t smallbuffer_[smallwindow];
    uint8_t ownsbuffer_ = 0;
    uint8_t ownsfile_ = 0;
    int32_t length_ = 0;
    uint8_t writefailed_ = 0;
    uint8_t oversize_ = 0;

private:
    void reportwritefailure();  // error() once per stream
    // map beyond its inline test: a new window for reading or for writing.
    uint8_t* mapslow(int32_t pos, uint16_t count);
    uint8_t* mapread(int32_t pos, uint16_t count);
    uint8_t* mapwrite(int32_t pos, uint16_t count);
};

// ---------------------------------------------------------------------------
// Events as values: the kinds, the event value, the adapter
// ---------------------------------------------------------------------------

// Every kind of event the handler table can report, one per handler slot
// from rawevent (11) to gsexit (62), in slot order. This is the one list of
// event kinds: printers, parsers, recorders and checkers take their names
// and fields from eventkinds[] below instead of restating them.
// Laid out by hand: the kinds in rows, as the slots go.
// clang-format off
enum class eventkind : uint8_t {
    rawevent, rawfileevent, meta, metafile, text, endoftrack, channelprefix, portprefix,
    sequencenumber, smpteoffset, timesignature, tempo, keysignature, programchange, control,
    bankselect, modulation, breath, footcontroller, portamentotime, dataentry, volume, pan,
    expression, bankselectlsb, sustain, reverb, chorus, dataincrement, datadecrement, rpnlsb,
    rpnmsb, pitchbendrange, noteon, noteoff, pitchbend, polypressure, channelpressure,
    songposition, songselect, tunerequest, timingclock, realtimestart, realtimecontinue,
    realtimestop, activesensing, sysex, sysexfile, xgon, gmon, gsreset, gsexit,
};
// clang-format on
enum : uint8_t { eventkindcount = static_cast<uint8_t>(eventkind::gsexit) + 1 };

// What the table says about one kind.
struct eventkindinfo {
    eventkind kind;
    const char* name;    // the handler's name, "noteon"
    int16_t slot;        // its slot in the handler table, 11..62
    int16_t controller;  // a controller shortcut's number (bankselect 0 ...), else -1
    // The kind's fields in the order the handler takes them, by the names
    // an event listing gives them, separated by spaces ("ch note velocity":
    // ch is the channel); empty for a kind without fields.
    const char* fields;
};
// Indexed by kind: eventkinds[static_cast<int>(k)].kind == k.
extern const eventkindinfo eventkinds[eventkindcount];
inline const eventkindinfo& kindinfo(eventkind k) { return eventkinds[static_cast<uint8_t>(k)]; }
inline const char* kindname(eventkind k) { return kindinfo(k).name; }
// The kind named name (length n, not necessarily terminated); 1 when found.
int findkind(const char* name, uint32_t n, eventkind& kind);
// The shortcut kind of a controller number (volume for 7), control for the
// numbers without one.
eventkind controllerkind(int16_t controller);
// The name of that shortcut kind ("volume" for 7), null for a number
// without one.
const char* controllername(int16_t controller);

class midievent;
// The number fields of e read as an event of kind k (its own kind; control
// for a controller shortcut, with its controller number; meta for any meta
// event): the values the handler of kind k takes, in the order
// kindinfo(k).fields names them, up to the first field that is no number
// (length, data, name, text). A channel is 0..15, a pitch bend's value and
// a song position 0..16383, a time signature's denominator 2 to the stored
// power (0 from 16 on), the sharps and flats signed; a byte e lacks reads
// as 0. Stores at most room values; returns how many fields there are.
size_t fieldvalues(const midievent& e, eventkind k, int32_t* values, size_t room);

// One event of a track as a value: its absolute tick, its status byte and its
// data. Up to eight bytes of data are held inline; longer data (a sysex, a
// long text) in a block the event owns, so an event never points into a
// reader's window and stays valid for as long as it exists. Copying an event
// copies its data.
//
// The data bytes by group: a channel message holds its one or two data bytes
// (status 80..EF, the channel in the low four bits); a meta event (status FF)
// its type and the bytes behind its length field; a system exclusive event
// (F0 or F7) the bytes behind its length field, the final F7 included; a
// system common or real-time message (F1..FE) its zero to two data bytes.
//
// Besides the content an event remembers how its source wrote it, so that a
// writer can give back the same bytes: whether the status byte was left to
// running status (and, behind meta, sysex or system events, which ones
// stood there: sourcerun()), a delta time or length field written in more
// bytes than needed, a system exclusive message without a length field. A
// note-off keeps its spelling in its status: 8n, or 9n with velocity 0.
// Events made by a program have no source encoding, and the writer's own
// rules apply.
class midievent {
public:
    // Bits of encoding().
    enum : uint8_t {
        deltabytesmask = 0x07,   // 1..4: bytes of the source's delta time; 0 minimal
        lengthbytesmask = 0x38,  // (1..4) << 3: bytes of a meta or sysex length field
        nolengthfield = 0x28,    // 5 << 3: a sysex written without a length field
        // A quantity of four bytes whose last one also has bit 7 set (the
        // reader stops after four): as a delta time (deltabytes() 7) or as
        // a meta length field (lengthbytes() 6).
        deltaunended = 0x07,
        lengthunended = 0x30,
        statusknown = 0x40,    // the source's status byte decision is recorded:
        statusomitted = 0x80,  //   ... and it left the status to running status
        // A channel event (which has no length field) whose source left its
        // status to running status behind meta, sysex or system events:
        // sourcerun() holds what stood there.
        behindrun = 0x08,
    };

    // An active sensing message (FE) at tick 0: the event of no data.
    midievent() : midievent(0, 0xFE, eventkind::activesensing) {}
    midievent(const midievent& other);
    midievent(midievent&& other) noexcept
        : tick_(other.tick_), status_(other.status_), kind_(other.kind_),
          encoding_(other.encoding_), size_(other.size_), bytes8_(other.bytes8_)
    {
        other.size_ = 0;
    }
    midievent& operator=(const midievent& other);
    midievent& operator=(midievent&& other) noexcept;
    ~midievent()
    {
        if (size_ == longdata)
            release();
    }

    // ---- making events ----
    // Channel messages; channel 0..15, data bytes 0..127 (both asserted).
    static midievent noteon(uint32_t tick, int16_t channel, int16_t key, int16_t velocity);
    static midievent noteoff(uint32_t tick, int16_t channel, int16_t key, int16_t velocity);
    static midievent polypressure(uint32_t tick, int16_t channel, int16_t key, int16_t pressure);
    static midievent control(uint32_t tick, int16_t channel, int16_t controller, int16_t value);
    static midievent programchange(uint32_t tick, int16_t channel, int16_t program);
    static midievent channelpressure(uint32_t tick, int16_t channel, int16_t pressure);
    static midievent pitchbend(uint32_t tick, int16_t channel, uint16_t value);  // 0..16383
    // Meta events: tempo in microseconds per quarter (24 bits), a meta event
    // of any type with length bytes of data, a text of type 1..15.
    static midievent tempo(uint32_t tick, uint32_t microseconds);
    static midievent timesignature(uint32_t tick, uint8_t numerator, uint8_t log2denominator,
                                   uint8_t clocks, uint8_t thirtyseconds);
    static midievent keysignature(uint32_t tick, int8_t sharpsflats, uint8_t minor);
    static midievent meta(uint32_t tick, uint8_t type, uint32_t length, const uint8_t* data);
    static midievent text(uint32_t tick, uint8_t type, const char* text);
    static midievent endoftrack(uint32_t tick);
    // A system exclusive message: the bytes behind F0, the final F7 included
    // (added when data lacks it).
    static midievent sysex(uint32_t tick, uint32_t length, const uint8_t* data);
    // Any event from its status and data bytes as they stand in a file
    // (for a meta event: type, then data), classified by the format's rules.
    static midievent frombytes(uint32_t tick, uint8_t status, uint32_t length, const uint8_t* data);
    // The event of kind k whose number fields are values (count of them,
    // in the order and the form fieldvalues gives them; a missing one is 0),
    // followed, for a kind with data (raw, meta, text, sysex), by length
    // bytes of data. The bytes the kind itself implies come with it: the
    // status byte, a decoded meta event's type, a shortcut's controller
    // number, a known system exclusive message. Values are taken by their
    // low bits, unchecked. A raw kind gives a rawevent of exactly those
    // bytes, a pitchbendrange keeps its kind, every other event is
    // classified by the format's rules. No source encoding.
    static midievent fromfields(uint32_t tick, eventkind k, const int32_t* values, size_t count,
                                uint32_t length = 0, const uint8_t* data = nullptr);

    // ---- what it is ----
    uint32_t tick() const { return tick_; }
    uint8_t status() const { return status_; }
    // The kind, by the format's rules: a note-on of velocity 0 is a noteoff,
    // a controller with a shortcut is that shortcut (volume), FF 51 with
    // three or more bytes a tempo, a known system exclusive message gmon...
    // An event the adapter made keeps the kind of the handler that reported
    // it (control() under rawcontrolgeneric, rawevent in raw mode).
    eventkind kind() const { return kind_; }
    const char* name() const { return kindname(kind_); }
    bool ischannel() const { return status_ >= 0x80 && status_ < 0xF0; }
    bool ismeta() const { return status_ == 0xFF; }
    bool issysex() const { return status_ == 0xF0 || status_ == 0xF7; }
    bool isnoteon() const { return (status_ & 0xF0) == 0x90 && byte(1) != 0; }
    bool isnoteoff() const
    {
        return (status_ & 0xF0) == 0x80 || ((status_ & 0xF0) == 0x90 && byte(1) == 0);
    }
    bool isnote() const { return (status_ & 0xE0) == 0x80; }  // on or off
    bool iscontrol() const { return (status_ & 0xF0) == 0xB0; }
    bool istempo() const { return status_ == 0xFF && byte(0) == 0x51 && length() >= 3; }
    bool istext() const { return status_ == 0xFF && byte(0) >= 0x01 && byte(0) <= 0x0F; }
    bool isendoftrack() const { return status_ == 0xFF && byte(0) == 0x2F; }

    // ---- reading it (meaningful for the kinds named; 0 otherwise) ----
    int16_t channel() const { return ischannel() ? status_ & 0x0F : -1; }  // 0..15, -1
    int16_t key() const { return isnote() || (status_ & 0xF0) == 0xA0 ? byte(0) : 0; }
    int16_t velocity() const { return isnote() ? byte(1) : 0; }
    int16_t pressure() const;  // poly pressure, channel pressure
    int16_t controller() const { return iscontrol() ? byte(0) : -1; }
    // A control change's value, a pitch bend's 0..16383, a pitchbendrange's.
    int16_t value() const;
    int16_t program() const { return (status_ & 0xF0) == 0xC0 ? byte(0) : 0; }
    uint32_t tempo() const;  // microseconds per quarter note
    int16_t metatype() const { return ismeta() ? byte(0) : -1; }
    // The data: for a meta event the bytes behind its length field, for a
    // sysex those behind F0 and its length field; else the data bytes.
    const uint8_t* data() const { return payload() + (ismeta() ? 1 : 0); }
    uint32_t length() const { return size() - (ismeta() && size() > 0 ? 1 : 0); }
    // A text event's bytes as a string (not terminated in data()).
    std::string text() const;

    // ---- changing it ----
    void settick(uint32_t tick) { tick_ = tick; }
    void setchannel(int16_t channel);  // channel messages; 0..15 asserted
    void setkey(int16_t key);          // notes and poly pressure; 0..127
    // Velocity 0 on a note-on makes it a noteoff (kind follows); a note-off
    // keeps its status.
    void setvelocity(int16_t velocity);
    void setvalue(int16_t value);          // control change value, pitch bend 0..16383
    void settempo(uint32_t microseconds);  // a tempo event: its first three bytes
    // New data for a meta or sysex event (a meta event keeps its type).
    void setdata(uint32_t length, const uint8_t* data);

    // ---- its source encoding ----
    uint8_t encoding() const { return encoding_; }
    void setencoding(uint8_t encoding) { encoding_ = encoding; }
    int deltabytes() const { return encoding_ & deltabytesmask; }
    int lengthbytes() const { return (encoding_ & lengthbytesmask) >> 3; }
    bool haslengthfield() const { return (encoding_ & lengthbytesmask) != nolengthfield; }
    bool runningstatus() const { return (encoding_ & statusomitted) != 0; }
    // Running status behind meta, sysex or system events is known only to a
    // reader that keeps it across them (this library's does), and only while
    // they are the events that stood there. A channel event its source wrote
    // so keeps a fingerprint of them (never 0; in the inline bytes its one or
    // two data bytes leave free), and a writer leaves its status out again
    // only behind the same events. 0 for every other event.
    uint64_t sourcerun() const;

    // The bytes as held: for meta events the type first. size() counts them.
    const uint8_t* payload() const { return size_ == longdata ? long_ + 4 : bytes_; }
    uint32_t size() const;

    // ---- for the library's readers: made from a handler's arguments ----
    midievent(uint32_t tick, uint8_t status, eventkind kind)
        : tick_(tick), status_(status), kind_(kind), bytes8_(0)
    {}
    midievent(uint32_t tick, uint8_t status, eventkind kind, uint32_t size, const uint8_t* payload);
    // Sets the payload (size bytes); a meta event's begins with its type.
    void setpayload(uint32_t size, const uint8_t* payload);
    void setkind(eventkind kind) { kind_ = kind; }
    // Classifies the event by the format's rules (see kind()).
    void classify();

private:
    friend struct eventsource;
    friend class songloader;
    friend class midireader;  // the song loader's notes, made in the reader's loop
    enum : uint8_t { inlinebytes = 8, longdata = 0xFF };
    // Room for size bytes of payload, the first keep of the old kept;
    // returns where they go.
    uint8_t* resizepayload(uint32_t size, uint32_t keep);
    uint8_t byte(uint32_t i) const { return i < size() ? payload()[i] : 0; }
    uint8_t* mutablepayload() { return size_ == longdata ? long_ + 4 : bytes_; }
    void release();

    uint32_t tick_;
    uint8_t status_;
    eventkind kind_;
    uint8_t encoding_ = 0;
    uint8_t size_ = 0;  // bytes held inline, or longdata: long_ holds a length, then the bytes
    union {
        uint8_t bytes_[inlinebytes];
        uint8_t* long_;
        uint64_t bytes8_;  // all eight at once, for copies and clearing
    };
};

// Marks the events of one track, given in the order their source had, as
// a song's load and the adapter mark theirs: each channel event whose
// source left its status to running status behind meta, sysex or system
// events keeps those as its source run (midievent::sourcerun), so that
// midiwriter::event leaves the status out again behind the same events and
// nowhere else. For events that stand for a source some other way (the
// lines of a listing, say).
void marksourceruns(midievent* events, size_t count);
// The same one event at a time, for events that come one by one in their
// source's order (a listing written as it is read): mark() each event of
// a track in turn; a new marker for each track.
class sourcerunmarker {
public:
    void mark(midievent& e);

private:
    uint64_t run_ = 0;
    bool behindchannel_ = false;
};

// ---------------------------------------------------------------------------
// midireader: the Standard MIDI File parser and its handler table
// ---------------------------------------------------------------------------

// The four known system exclusive messages, each ending in F7.
extern const uint8_t gmonpattern[5];      // GM System On
extern const uint8_t gsresetpattern[10];  // GS Reset
extern const uint8_t gsexitpattern[10];   // GS Exit
extern const uint8_t xgonpattern[8];      // XG System On

// 1 when data (length bytes) is exactly pattern; a device number 10..1F in the
// pattern's second byte matches any device number 10..1F.
int matchsysex(const uint8_t* pattern, const uint8_t* data, uint16_t length);
// Length of data up to and including its first F7 (a leading F0 is not
// counted). count 0 means "search until F7"; count < 0 examines nothing.
// Returns count when no F7 is found. count is 32-bit so long messages keep
// their terminator test.
int32_t sysexsize(int32_t count, const uint8_t* data);
// The same for count bytes of an open file at position; the file's position
// is restored.
int32_t sysexfilesize(FILE* file, int32_t position, int32_t count);

class midiwriter;

class midireader : public midistream {
public:
    // Raw mode mask bits (rawmask_).
    enum : uint16_t {
        rawcontrolgeneric = 0x0001,   // every control change to control()
        rawskiptracks = 0x0002,       // read chunk headers only
        rawmeta = 0x0004,             // meta events undecoded (meta/metafile)
        rawsysex = 0x0008,            // no known-pattern matching
        rawnotes = 0x0010,            // 8n, 9n to rawevent
        rawpolypressure = 0x0020,     // An
        rawcontrol = 0x0040,          // Bn
        rawprogram = 0x0080,          // Cn
        rawchannelpressure = 0x0100,  // Dn
        rawpitchbend = 0x0200,        // En
        rawsystem = 0x0400,           // meta, sysex, system common, real-time
    };
    enum : uint32_t { largedelta = 0x01000000 };  // delta times from here on end a track

    // Reader over path, or over the caller's open file (then path only names
    // it); mode as for midistream (0: 1024-byte window, 1: small files
    // whole). Nothing is parsed yet: call readmidi. file() is null when the
    // file could not be opened.
    midireader(const char* path, FILE* file, uint8_t mode);
    // Reader over a memory block of length bytes (see midistream).
    midireader(uint8_t* block, int32_t length, uint8_t ownsblock);
    ~midireader() override;

    // Resets the parse state and opens the stream; 1 if a file is attached.
    int open(const char* path, FILE* file, uint8_t mode);
    // The same over a memory block; 1 when there is a block.
    int open(uint8_t* block, int32_t length, uint8_t ownsblock);

    // ---- the handler table, in slot order (slots 0-2 are midistream's) ----
    // docs/handlers.md (installed as share/doc/tonkit/handlers.md) lists
    // every slot with its arguments and base behaviour. Argument widths: channels 0..15, data bytes 0..255 as read
    // (0x80 and above only after a validation warning), all in 16 bits;
    // in-memory lengths 16-bit unsigned; file positions and lengths 32-bit.
    // Data pointers point into the window and are valid during the call only.
    // The parsing slots 3 to 6 return 1 (readevent: the event's size in
    // bytes) on success and 0 on failure; slots 7 to 65 return nothing.
    // 3: parses the whole file: readheader, every track in turn, progress(100)
    // when the file was read to its end, endofmidi. 1 when every track was
    // read, 0 after an error (the handlers have seen everything before it).
    // A header announcing 0 tracks reads no track and returns 1 (the merger
    // returns 0 there). A large pause ends a track with success: see
    // cuttrack() for whether it lost events.
    virtual int readmidi();
    // 4: finds "MThd" near the start (findheader), checks the header chunk
    // (length at least 6, format 0..2), sets format, ntracks and division,
    // resets the tempo to 500000 and calls header. 1, or 0 after an error.
    virtual int readheader();
    // 5: reads track n (16-bit, 1-based, used in messages and trackstart)
    // from the read position, which must be at its "MTrk" tag. 1, or 0 after
    // an error; a large pause ends the track with 1.
    virtual int readtrack(uint16_t n);
    // 6: decodes the one event at the read position (behind its delta time)
    // and calls its handler; end is the position after the track's data
    // (32-bit). Returns the bytes the event took (32-bit), 0 on failure.
    virtual int32_t readevent(int32_t end);
    // Laid out by hand: the slot numbers stand in one column.
    // clang-format off
    virtual void header(int16_t format, uint16_t ntracks, int16_t division);       // 7
    virtual void trackstart(uint16_t track, uint32_t length, int16_t channel);     // 8
    virtual void trackend(uint16_t track);                                         // 9
    // Before each event, with its delta time (the merger: once per distinct
    // time). ticks() and msec() still hold the previous event's time here;
    // inside the event's own handler they hold the event's.
    virtual void deltatime(uint32_t ticks);                                       // 10
    virtual void rawevent(int16_t status, uint16_t length, const uint8_t* data);  // 11
    virtual void rawfileevent(int16_t status, FILE* file, int32_t pos, int32_t length);  // 12
    virtual void meta(int16_t type, uint16_t length, const uint8_t* data);        // 13
    virtual void metafile(int16_t type, FILE* file, int32_t pos, int32_t length); // 14
    // Meta types 1..15. name is the kind for types 1..7 ("text", "copyright",
    // "trackname", "instrument", "lyric", "marker", "cuepoint") and null for
    // 8..15: FF 08 (program name) and FF 09 (device name) are common, so
    // test name before printing it. data is not zero-terminated.
    virtual void text(int16_t type, uint16_t length, const char* name, const uint8_t* data);  // 15
    virtual void endoftrack();                                                    // 16
    virtual void channelprefix(int16_t channel);                                  // 17
    virtual void portprefix(int16_t port);                                        // 18
    virtual void sequencenumber(uint16_t number);                                 // 19
    virtual void smpteoffset(int16_t rate, int16_t hours, int16_t minutes,
                             int16_t seconds, int16_t frames, int16_t subframes); // 20
    // denominator: 2 to the power of the stored exponent; 0 for exponents of
    // 16 and above, which a 16-bit value cannot hold.
    virtual void timesignature(int16_t numerator, uint16_t denominator,
                               int16_t clocks, int16_t thirtyseconds);            // 21
    virtual void tempo(int32_t msperbeat);                                        // 22
    virtual void keysignature(int16_t sharpsflats, int16_t minor);                // 23
    virtual void programchange(int16_t channel, int16_t program);                 // 24
    virtual void control(int16_t channel, int16_t controller, int16_t value);     // 25
    virtual void bankselect(int16_t channel, int16_t value);                      // 26: control 0
    virtual void modulation(int16_t channel, int16_t value);                      // 27: 1
    virtual void breath(int16_t channel, int16_t value);                          // 28: 2
    virtual void footcontroller(int16_t channel, int16_t value);                  // 29: 4
    virtual void portamentotime(int16_t channel, int16_t value);                  // 30: 5
    virtual void dataentry(int16_t channel, int16_t value);                       // 31: 6
    virtual void volume(int16_t channel, int16_t value);                          // 32: 7
    virtual void pan(int16_t channel, int16_t value);                             // 33: 10
    virtual void expression(int16_t channel, int16_t value);                      // 34: 11
    virtual void bankselectlsb(int16_t channel, int16_t value);                   // 35: 32
    virtual void sustain(int16_t channel, int16_t value);                         // 36: 64
    virtual void reverb(int16_t channel, int16_t value);                          // 37: 91
    virtual void chorus(int16_t channel, int16_t value);                          // 38: 93
    virtual void dataincrement(int16_t channel, int16_t value);                   // 39: 96
    virtual void datadecrement(int16_t channel, int16_t value);                   // 40: 97
    virtual void rpnlsb(int16_t channel, int16_t value);                          // 41: 100
    virtual void rpnmsb(int16_t channel, int16_t value);                          // 42: 101
    virtual void pitchbendrange(int16_t channel, int16_t value);                  // 43
    virtual void noteon(int16_t channel, int16_t note, int16_t velocity);         // 44
    virtual void noteoff(int16_t channel, int16_t note, int16_t velocity);        // 45
    virtual void pitchbend(int16_t channel, uint16_t value);                      // 46
    // Carries a note number like noteon: a transposer changes it too.
    virtual void polypressure(int16_t channel, int16_t note, int16_t pressure);   // 47
    virtual void channelpressure(int16_t channel, int16_t pressure);              // 48
    virtual void songposition(uint16_t position);                                 // 49
    virtual void songselect(int16_t song);                                        // 50
    virtual void tunerequest();                                                   // 51
    virtual void timingclock();                                                   // 52
    virtual void realtimestart();                                                 // 53
    virtual void realtimecontinue();                                              // 54
    virtual void realtimestop();                                                  // 55
    virtual void activesensing();                                                 // 56
    virtual void sysex(uint16_t length, const uint8_t* data);                     // 57
    virtual void sysexfile(FILE* file, int32_t pos, int32_t length);              // 58
    virtual void xgon();                                                          // 59
    virtual void gmon();                                                          // 60
    virtual void gsreset();                                                       // 61
    virtual void gsexit();                                                        // 62
    // clang-format on
    // After the last track (the merger: after the last event, so ticks() and
    // msec() then give the file's length in ticks and milliseconds).
    virtual void endofmidi();  // 63
    // A pause that ends the track (or the merge); the rules are given here
    // only. A delta time of 2^24 ticks or more ends the track before the
    // event behind it is read, at any tempo; a pause of an hour or more by
    // the estimate ends it after that event. The estimate uses whole
    // milliseconds per tick, rounded down, times the delta's whole thousands:
    // at 96 ticks per quarter and 120 bpm (5 ms a tick) it fires from 720000
    // ticks, 3600 s by the estimate (3750 s of real time); when a tick lasts
    // under a millisecond (960 ticks per quarter at 240 bpm) it never fires.
    // After the hour rule msec() holds the estimate (whole ms per tick times
    // the delta), not the sum. In the first track read the tempo in force
    // judges; in later tracks of a plain reader the fastest tempo set so far
    // (the default 500000 included unless the first tempo event stands at
    // tick 0; always in format 2): there the tempo in force is not known, and
    // the pause must last an hour at every tempo it could be. The merger
    // judges the steps of the merged time line at the tempo in force; a
    // track's own delta time of 2^24 ticks or more it reports as it reads it,
    // without stopping. A copy loses the rest of the track (cuttrack()
    // tells). Base: warning "Unrealistic large pause found".
    virtual void largepause(uint32_t delta);  // 64
    virtual void progress(int16_t percent);   // 65
    // Inline, so that the compiler can call it directly where no subclass
    // overrides it. A reader that overrides it gets every read through it;
    // where it is the library's own, the track loop and the channel scan
    // read the window themselves, which nobody can tell apart.
    virtual const uint8_t* peek(uint16_t n) { return map(pos_, n); }  // 66

    // ---- file structure ----
    // Position (32-bit) of "MThd", the read position moved there; -1 when
    // there is none (read position 0). The tag is looked for in the windows
    // that begin below offset 1024, each to its end: up to offset 2041
    // through a file's 1024-byte window, further in a file loaded whole or a
    // memory block (one window).
    int32_t findheader();
    // Position of track n's chunk (n 1-based, 16-bit), found by walking the
    // chunk lengths from the header; -1 when there is none. Reports nothing.
    int32_t locatetrack(uint16_t n);
    // The one channel (0..15) that the channel events of the next length
    // bytes (32-bit; only what the window holds is looked at) use, -1 for
    // none, -2 for several. The read position is kept.
    int16_t scantrack(uint32_t length);
    // Sets trackchannel() to channel (16-bit, -1..15; asserted).
    void settrackchannel(int16_t channel);
    // The library's version text: its name, its release and the release's
    // date in parentheses (TONKIT_VERSIONTEXT of the top-level CMakeLists.txt).
    static const char* version();

    // ---- primitive reads at the read position ----
    // Each read goes through peek and advances the position past what it
    // read. At the end of the file the number reads report "unexpected end
    // of file", stop the parse (no further parsing operation does anything
    // until readheader or readmidi) and return 0 (readbyte: -1).
    // Pointer to the next n bytes (16-bit, at most the window), or null.
    const uint8_t* consume(uint16_t n);
    int16_t readbyte();  // one byte, 0..255, or -1
    uint16_t read16();   // big-endian 16-bit number
    uint32_t read24();   // big-endian 24-bit number
    uint32_t read32();   // big-endian 32-bit number
    // A variable-length quantity of at most four bytes (28 bits); the
    // number of bytes it took is kept (varlenbytes_) for the raw meta event
    // and for the event adapter's record of how the file spelled it.
    uint32_t readvarlen();
    // Moves n bytes (32-bit) forward; 1, or 0 (position unchanged) when n is
    // negative or would pass the end.
    int skip(int32_t n);
    // Moves the read position to position (32-bit); negative ones are ignored.
    void seek(int32_t position);
    int32_t tell() const { return pos_; }  // the read position

    // ---- system exclusive length search (read position after F0/F7) ----
    // Length (32-bit) of the system exclusive data that follows, final F7
    // included, at most limit bytes: from a valid length field (the position
    // is then moved behind it), else up to the first F7. 0 when no F7 ends it.
    uint32_t scansysex(uint32_t limit);

    // ---- time conversion (all 32-bit unsigned) ----
    // The real time after delta more ticks at the current tempo: msec gets
    // whole milliseconds, remainder the fraction in 1/(division * 1000) ms,
    // exactly. A large pause (see largepause) calls largepause and ends the
    // track. Division 0: the time stays as it is.
    void addticks(uint32_t delta, uint32_t& msec, uint32_t& remainder);
    // The tick at which the real time msec (+ remainder) is reached, counted
    // from the current tick and real time at the current tempo. With a tempo
    // of 0 no tick takes any time, so the current tick is returned.
    uint32_t msectoticks(uint32_t msec, uint32_t remainder) const;
    // About ticks * msperbeat / division microseconds, dividing first when
    // the operands are large. Asserts a non-zero division: check
    // unitsperbeat() first, a file may have division 0.
    uint32_t tickstomicros(uint32_t ticks, uint32_t msperbeat) const;
    // About micros * division / msperbeat ticks. Asserts a non-zero division
    // and msperbeat > 0.
    uint32_t microstoticks(uint32_t micros, uint32_t msperbeat) const;

    // ---- steering a parse, from inside a handler ----
    // Ends the parse: no further event is delivered, the parsing operation
    // under way fails (readmidi returns 0, without progress(100) and
    // endofmidi) and none does anything until readheader or readmidi starts
    // again. For a program that has seen enough, or whose output failed.
    void stopreading()
    {
        abort_ = 1;
        stoptrack_ = 1;
    }
    // Ends the current track after the event being handled: its trackend
    // follows, and readmidi goes on with the next track and returns 1;
    // cuttrack() names the track when it had events left, as a large pause
    // would. The merger, whose tracks are read at once, ends the merge there
    // (finishmerge still runs).
    void stoptrack() { stoptrack_ = 1; }
    // 1 once the parse has been stopped, by stopreading() or by a read that
    // ran past the end of the data ("unexpected end of file"); 0 again when
    // readheader or readmidi starts.
    int stopped() const { return abort_; }

    // ---- read-only views of the parse state, for programs built on the reader ----
    // The raw mode mask (the raw... bits above); set it before readmidi.
    uint16_t rawmask() const { return rawmask_; }
    void setrawmask(uint16_t mask) { rawmask_ = mask; }
    int16_t format() const { return format_; }              // 0, 1 or 2
    uint16_t ntracks() const { return ntracks_; }           // as the header says, 0..65535
    int16_t unitsperbeat() const { return unitsperbeat_; }  // division; may be 0
    uint16_t track() const { return track_; }               // 1-based, current track
    // The one channel the current track uses (0..15), -1 none, -2 several.
    int16_t trackchannel() const { return trackchannel_; }
    // Absolute time of the current event in ticks (midimerger: from the
    // start of the file, common to all tracks).
    uint32_t ticks() const { return ticks_; }
    // Real time of the current event in whole milliseconds, counted from the
    // start of its track at the tempo of the moment. Only the first track
    // (and every event of the merger) gets the real time: a plain reader
    // times a later track of a format-1 file from the tempo the previous
    // track left behind, as it has not seen that track's tempo map; use
    // midimerger for real times. Meaningless for a division with bit 15
    // set (SMPTE frames) and 0 for division 0. Whole milliseconds, rounded
    // down: the reader carries the fraction, and micros() (microseconds,
    // 64-bit, rounded down) and seconds() (a double) give the same time
    // with it, under the same rules.
    uint32_t msec() const { return msec_; }
    uint64_t micros() const;
    double seconds() const;
    // The tempo in force, in microseconds (not milliseconds, whatever the
    // "ms" suggests) per quarter note; 500000 (120 bpm) until a tempo event.
    int32_t msperbeat() const { return msperbeat_; }
    int32_t eventpos() const { return eventpos_; }  // file position of the current event
    // After readmidi: the first track (1-based) that a large pause ended
    // while it still had events, and the tick it had reached; 0 when no
    // track lost anything. readmidi returns 1 all the same (the file was
    // read as far as it makes sense), so a program that must not pass on a
    // partial result, a copy say, tests cuttrack() as well. The merger sets
    // them when it stops with events of any track left.
    uint16_t cuttrack() const { return cuttrack_; }
    uint32_t cuttick() const { return cuttick_; }

protected:
    // Meta (FF) and system exclusive (F0, F7) branches of readevent.
    int readmeta(int32_t end);
    int decodemeta(int16_t type, uint16_t len, int32_t start, int32_t end);
    int readsysex(int32_t end);
    // readevent after the status byte, away from its common path (notes):
    // a channel message whose bytes are consumed, and every other status.
    int32_t channelmessage(int16_t status, const uint8_t* data);
    // System messages: meta, system exclusive, system common, real-time;
    // a data byte without running status and the undefined statuses fail.
    int32_t systemmessage(int32_t end, int16_t status);
    // The pitch-bend-range look-ahead behind Bn 65 00 (status Bn); 1 when
    // the whole sequence was there and has been delivered.
    int readpitchbendrange(int16_t status);
    // Reports a formatted message through error().
    void errorf(const char* format, unsigned value);
    // Keeps the header's three fields and what follows from them: the tick
    // scale and the default tempo. The reader and the locator both read them.
    void takeheader(int16_t format, uint16_t ntracks, int16_t division);

    // Initial values as after construction; open() resets the parse state
    // (initstate), not rawmask_, percent_ or runningstatus_.
    uint16_t rawmask_ = 0;
    int16_t format_ = 0;
    uint16_t ntracks_ = 0;  // unsigned: a header may announce up to 65535
    int16_t unitsperbeat_ = 0;
    uint16_t track_ = 0;
    int16_t trackchannel_ = -1;
    uint32_t ticks_ = 0;
    uint32_t msec_ = 0;
    uint32_t msecremainder_ = 0;
    int32_t tickscale_ = 0;
    int32_t msperbeat_ = 0;
    // Before the first progress report: -1 is no percentage, so the first
    // computed value (0 for most files) is always reported.
    int16_t percent_ = -1;
    int16_t runningstatus_ = -1;
    uint32_t chunklength_ = 0;
    uint8_t stoptrack_ = 0;
    uint8_t abort_ = 0;
    int32_t chunkpos_ = 0;
    int32_t eventpos_ = 0;
    int32_t pos_ = 0;
    uint8_t varlenbytes_ = 0;
    // The tempo that judges the hour rule (see largepause): firsttrack_
    // stays set until the first track after the header has been read (the
    // merger, which reads no track this way, keeps it set); fastesttempo_
    // is the fastest tempo so far, -1 before the first tempo event.
    uint8_t firsttrack_ = 1;
    int32_t fastesttempo_ = -1;
    uint16_t cuttrack_ = 0;
    uint32_t cuttick_ = 0;
    // readheader reports no warning (errors still): the header was read
    // and reported once already, by the merger's open.
    uint8_t quietheader_ = 0;

    // Whether peek and readevent are the library's own, so that readtrack
    // may take its tighter loop (where the compiler's object layout is
    // known; elsewhere always false, and the general loop runs).
    bool plainreads() const;

    // Records the first track ended with events left (see cuttrack()).
    void notecut(uint16_t track, uint32_t tick)
    {
        if (cuttrack_ == 0) {
            cuttrack_ = track;
            cuttick_ = tick;
        }
    }

    // The copier's way through the tight track loop. A subclass that writes
    // plain notes itself (midicopier) sets copiesnotes_; asked at the start
    // of each track, it names the writer that takes them and the channel map
    // (16 output channels, -1 dropped), or no writer for the usual handler
    // calls. The loop then writes each note of a one- or two-byte delta
    // time exactly as the copier's handlers would, without calling them, and
    // hands notes on channels the map leaves alone over in runs of the
    // file's own bytes. Not reset by open: it belongs to the object.
    struct notecopy {
        midiwriter* writer;
        const int16_t* map;
    };
    notecopy (*copiesnotes_)(const midireader&) = nullptr;
    // The song loader's way through the same loop. A subclass that keeps
    // plain notes as event values itself (songloader, which overrides
    // readevent) sets loadsnotes_; asked at the start of each track, it
    // names the track's event vector and the loader's end of the last event
    // taken, or no vector for the general loop. The loop then appends each
    // note of a one- or two-byte delta time that lies whole in the track as
    // the loader's handlers would make it, with its spelling, and sets the
    // end; every other event takes the general step (the loader's deltatime
    // and readevent).
    struct songnotes {
        std::vector<midievent>* events;
        int32_t* lastend;
    };
    songnotes (*loadsnotes_)(midireader&) = nullptr;

private:
    void initstate();
    // readtrack's event loop (0 when the track fails): the general one,
    // step by step through the handler table, or for plain readers
    // (plainreads()) the tight one, made for whether deltatime and the note
    // handlers are overridden.
    int events(int32_t end);
    int generalevents(int32_t end);
    template <bool seesdeltas, bool seesnotes, bool copies, bool loads = false>
    int plainevents(int32_t end, notecopy copy, songnotes song = {nullptr, nullptr});
    int trackevent(int32_t end);       // one step of the general loop
    int eventend(int32_t size);        // the loop's test of readevent's result
    void showprogress(int16_t shown);  // progress() when the percentage changed
    bool quickscan(const uint8_t* bytes, uint16_t count, int16_t& running, int16_t& result);
    const uint8_t* consumeslow(uint16_t n);  // consume's failure: reports it; null
    // readvarlen after taken bytes (0..3) giving value, next the peek(1) for
    // the byte that follows.
    uint32_t readvarlenslow(const uint8_t* next, uint32_t value, int taken);
    // addticks: its inline common step (false when it does not apply) and
    // the rest.
    bool addticksstep(uint32_t delta, uint32_t& msec, uint32_t& remainder);
    void addticksslow(uint32_t delta, uint32_t& msec, uint32_t& remainder);
    void notetempo();  // a tempo event: keeps fastesttempo_
};

// ---------------------------------------------------------------------------
// midiwriter: writes a Standard MIDI File
// ---------------------------------------------------------------------------

// Use: header, then per track trackstart, deltatime and event calls,
// trackend; then finish(), which completes the file and says whether all of
// it was written. Every event operation writes the pending delta time first.
// A write failure is reported through error ("write error (maybe disk
// full)") once; the event operations return nothing, finish() tells.
//
//   midiwriter out("song.mid");
//   out.header(0, 1, 96);
//   out.trackstart();
//   out.noteon(0, 60, 100);
//   out.deltatime(96);
//   out.noteoff(0, 60, 0);
//   if (!out.finish())   // a full disk, a file that could not be created
//       return 1;
//
// A writer that is destroyed without finish() does the same work in its
// destructor, but can then tell nobody: an override of error() is no longer
// reached there (the derived part is gone) and nothing is returned.
class midiwriter : public midistream {
public:
    // Library-wide running-status setting, non-zero = on; initially 1. Only
    // note statuses are ever left out.
    static int16_t userunningstatus;

    // Creates (or truncates) filename for writing; file() is null when it
    // could not be created, and then everything written is dropped. That
    // is reported once through error(), with the system's reason ("cannot
    // create nodir/x.mid: No such file or directory"), at the first header,
    // trackstart or finish (a subclass's error() is not there yet during
    // construction); finish() returns 0.
    explicit midiwriter(const char* filename);
    // Writes into the caller's open file instead, from position 0; the file
    // must be seekable and open for writing (fdopen of a descriptor from
    // mkstemp, for one). It stays open: the caller closes it after finish().
    // filename only names it and may be null.
    midiwriter(const char* filename, FILE* file);
    // Without finish(): finish's work, reported only to midistream's error.
    ~midiwriter() override;
    // error, warning: midistream's
    // Meta events FF 20 (channel, low 8 bits), FF 21 (port), FF 00 (16-bit
    // number), FF 54 (rate code in the top three bits of the hour byte,
    // hours in the low five) and FF 59 (sharps or flats -7..7, minor 0/1).
    virtual void channelprefix(int16_t channel);
    virtual void portprefix(int16_t port);
    virtual void sequencenumber(uint16_t number);
    virtual void smpteoffset(int16_t rate, int16_t hours, int16_t minutes, int16_t seconds,
                             int16_t frames, int16_t subframes);
    virtual void keysignature(int16_t sharpsflats, int16_t minor);
    // Called by deltatime for 2^24 ticks or more in one call; warns
    // "generating unrealistic large pause".
    virtual void largepause(uint32_t ticks);

    static const char* version();  // the library's version text

    // ---- file structure ----
    // Writes the 14-byte header chunk at position 0 (format, track count and
    // division, 16 bits each). finish() (or the destructor) enters the
    // number of tracks started, when any was, in place of ntracks.
    void header(int16_t format, uint16_t ntracks, int16_t division);
    // Ends an open track, then starts an "MTrk" chunk at the end of the
    // output; running status and pending delta time start afresh.
    void trackstart();
    // Writes the end-of-track event if the track has none yet and enters
    // the chunk's length.
    void trackend();
    // Writes the end-of-track meta event (FF 2F 00) once per track.
    void endoftrack();
    // The current track gets no end-of-track event: trackend (also from the
    // next trackstart or finish) only fills in its length. For rebuilding a
    // file exactly, whose track had none; the next trackstart undoes it.
    void omitendoftrack() { endoftrackwritten_ = 1; }
    uint16_t trackcount() const { return trackcount_; }  // tracks started (at most 65535)
    int16_t division() const { return division_; }       // as given to header

    // ---- time ----
    // Adds ticks (32-bit) to the pending delta time, which the next event
    // writes; the sum is held at 0x0FFFFFFF, the largest the file can carry.
    void deltatime(uint32_t ticks);
    void writedelta();    // writes the pending delta time and clears it
    void discarddelta();  // clears it without writing
    // 1 once ticks were added to a delta time still pending (the event
    // between them was dropped, say): an event then stands behind the sum of
    // several, a pause its source did not have.
    int joineddeltas() const { return joineddeltas_; }

    // ---- position and raw output ----
    // Moves the write position (32-bit) within what has been written
    // (asserted: 0 <= pos <= midilength()).
    void seek(int32_t pos);
    int32_t tell() const { return pos_; }  // the write position
    // Big-endian numbers, a variable-length quantity (at most four bytes,
    // 28 bits), count bytes of data (16-bit count), count bytes copied from
    // another open file at offset (32-bit; its position is kept), the low 8
    // bits of byte.
    void write16(uint16_t value);
    void write24(uint32_t value);
    void write32(uint32_t value);
    void writevar(uint32_t value);
    void writebytes(uint16_t count, const uint8_t* data);
    // The same for a count of any 32-bit size, in pieces.
    void writeblock(uint32_t count, const uint8_t* data);
    void writefilebytes(FILE* file, int32_t offset, int32_t count);
    void writebyte(int16_t byte);
    // Writes the status byte code (asserted 0x80 or above) unless running
    // status allows leaving it out.
    void writecommand(int16_t code);

    // ---- channel messages ----
    // Channel 0..15 (asserted); data bytes as given (low 8 bits); the
    // pitch bend value 0..16383 (8192 centre). The controller shortcuts
    // write control() with their controller number; pitchbendrange writes
    // controllers 101 0, 100 0 and 6 semitones.
    void noteon(int16_t channel, int16_t note, int16_t velocity);
    void noteoff(int16_t channel, int16_t note, int16_t velocity);
    void polypressure(int16_t channel, int16_t note, int16_t pressure);
    void control(int16_t channel, int16_t controller, int16_t value);
    void programchange(int16_t channel, int16_t program);
    void channelpressure(int16_t channel, int16_t pressure);
    void pitchbend(int16_t channel, uint16_t value);
    void bankselect(int16_t channel, int16_t value);
    void modulation(int16_t channel, int16_t value);
    void breath(int16_t channel, int16_t value);
    void footcontroller(int16_t channel, int16_t value);
    void portamentotime(int16_t channel, int16_t value);
    void dataentry(int16_t channel, int16_t value);
    void volume(int16_t channel, int16_t value);
    void pan(int16_t channel, int16_t value);
    void expression(int16_t channel, int16_t value);
    void bankselectlsb(int16_t channel, int16_t value);
    void sustain(int16_t channel, int16_t value);
    void reverb(int16_t channel, int16_t value);
    void chorus(int16_t channel, int16_t value);
    void dataincrement(int16_t channel, int16_t value);
    void datadecrement(int16_t channel, int16_t value);
    void rpnlsb(int16_t channel, int16_t value);
    void rpnmsb(int16_t channel, int16_t value);
    void pitchbendrange(int16_t channel, int16_t semitones);

    // ---- system common and real-time ----
    // F2 with the position 0..16383 (16-bit), F3 with the song number, and
    // the single status bytes F6, F8, FA, FB, FC, FE.
    void songposition(uint16_t position);
    void songselect(int16_t song);
    void tunerequest();
    void timingclock();
    void realtimestart();
    void realtimecontinue();
    void realtimestop();
    void activesensing();

    // ---- meta events ----
    // A meta event of type (8-bit) with length bytes of data (16-bit length).
    void meta(int16_t type, uint16_t length, const uint8_t* data);
    void text(int16_t type, uint16_t length, const uint8_t* data);  // the same
    // The same with length bytes (32-bit, held to what the file has) copied
    // from another open file at offset.
    void metafile(int16_t type, FILE* file, int32_t offset, int32_t length);
    void tempo(uint32_t msperbeat);  // FF 51 03, microseconds per beat (24 bits)
    // FF 58 04; denominator as a number, a power of two up to 256 (others
    // are reported as a failed assertion, without stopping, and written as 4).
    void timesignature(int16_t numerator, uint16_t denominator, int16_t clocks,
                       int16_t thirtyseconds);

    // ---- system exclusive ----
    // F0, length field and data (a leading F0 in data is skipped). length 0
    // means "up to and including the first F7" (data must hold one); a
    // missing final F7 is added.
    void sysex(uint16_t length, const uint8_t* data);
    // The same with data copied from another open file at offset (32-bit).
    void sysexfile(FILE* file, int32_t offset, int32_t length);
    // The four known messages (gmonpattern and the others).
    void gmon();
    void gsreset();
    void gsexit();
    void xgon();

    // ---- undecoded events, as the reader delivers them in raw mode ----
    // The status byte (8-bit) and the bytes as given; F0 goes to sysex, and
    // an end-of-track event is left to trackend.
    void rawevent(int16_t status, uint16_t length, const uint8_t* data);
    void rawfileevent(int16_t status, FILE* file, int32_t offset, int32_t length);

    // ---- events as values ----
    // Writes e behind the pending delta time, as its source wrote it where
    // e says how (encoding()): the delta time and length fields in the
    // source's number of bytes when the values fit them, a system exclusive
    // message without its length field, and the status byte left out where
    // the source left it to running status and a reader of this output
    // still knows it: behind a channel event of that status, or behind the
    // very meta, sysex or system events that stood before e in its source
    // (e.sourcerun(); a file that relied on a reader keeping running status
    // across them saves as it was). Behind any other event, one written by
    // name (meta, sysex...) or one an edit put there, the status is
    // written. An event without a source encoding is written from its
    // bytes by the writer's own rules: the library-wide running status
    // (userunningstatus, a note's status left out only behind a note of
    // that status), the fewest bytes for its numbers. A pitchbendrange
    // event writes the three control changes; an end of track counts as the
    // track's one.
    void event(const midievent& e);
    // Writes the pending delta time in bytes bytes (1..4) when the value
    // fits them, else in the fewest it needs, and clears it.
    void writedelta(int bytes);

    // ---- the end ----
    // Completes the file: the number of tracks started goes into the header,
    // an open track is ended, the last window is written and an owned file
    // closed (a caller's file is flushed). Any failure is reported through
    // error() while the subclass still exists. Returns 1 when every byte
    // reached the file, 0 otherwise: a file that could not be created, a
    // write that failed at any time, output beyond 2 GiB. Afterwards the
    // writer writes nothing more (its destructor included); a second call
    // returns the same answer.
    int finish();

protected:
    int32_t chunkstart_ = -1;
    int32_t pos_ = 0;
    uint16_t trackcount_ = 0;
    int16_t runningstatus_ = -1;
    // The running status a reader of this track would have now: the last
    // channel status written, which meta and sysex events leave as it is.
    int16_t channelstatus_ = -1;
    // The meta, sysex and system events written since the last channel
    // event: their fingerprint (eventsource::runwith, always odd) as
    // event() wrote them, 0 for none, foreignrun once one of them came from
    // the writers by name (meta, sysex...), which stood in no source.
    enum : uint64_t { foreignrun = 2 };
    uint64_t run_ = 0;
    int16_t endoftrackwritten_ = 1;
    uint32_t pendingdelta_ = 0;
    uint8_t joineddeltas_ = 0;
    int16_t division_ = 0;
    uint8_t finished_ = 0;  // finish() has run
    uint8_t complete_ = 0;  // its answer
    uint8_t dropped_ = 0;   // bytes that did not fit below 2 GiB were left out
    int createerror_ = 0;   // errno of a file that could not be created
    uint8_t createreported_ = 0;

private:
    void finishfile();                                // the work of finish, without the answer
    void opened(int attached, const char* filename);  // keeps the reason of a failure
    void reportcreatefailure();                       // error() with it, once
    // The openings of every event: the pending delta time, then the status
    // (channel events: kind + channel, asserted 0..15; meta events: FF, the
    // type and the data length).
    void beginchannel(int16_t kind, int16_t channel);
    void begincommand(int16_t code);
    void beginmeta(int16_t type, uint32_t length);
    uint8_t* mapappend(int32_t pos, uint16_t count);   // map, with appends inline
    uint8_t* appendable(int32_t pos, uint16_t count);  // its inline part, or null
    void metanumber(int16_t type, uint16_t length, uint32_t value);
    void rawmetacutoff(FILE* file, int32_t offset);
    void notestatus(uint8_t status);  // event(): the running status it leaves
    // Whether a reader of the output knows status, which the source of e
    // left to running status, where e is written now.
    bool knowsstatus(const midievent& e, uint8_t status) const;
    // e, a meta, sysex or system event, is written behind the events of
    // fingerprint run.
    void passed(uint64_t run, const midievent& e);
    // The same for the copier, whose events come in their source's order:
    // every event written since the last channel event stood there.
    bool knowscopiedstatus(int16_t status) const
    {
        return runningstatus_ == status || (channelstatus_ == status && run_ != foreignrun);
    }
    bool rawmetacutoff(const midievent& e);  // event(): a raw meta event cut short

    // The copier's notes, written by the reader's tight loop (see
    // midireader::notecopy), each exactly as deltatime and event() would
    // write the note the copier's handlers make.
    friend class midireader;
    friend class midicopier;  // its events' source runs are what it wrote
    // Whether a note of status, whose source wrote its status byte
    // (statusbyte) or left it to running status, comes out as the source's
    // own bytes: no delta time is pending, and a status left out is the one
    // a reader of the copy knows.
    bool writesassource(int16_t status, bool statusbyte) const
    {
        return pendingdelta_ == 0 && (statusbyte || knowscopiedstatus(status));
    }
    // count bytes of such notes, as they stand; status is the last one's.
    void copyrun(const uint8_t* bytes, uint16_t count, uint8_t status);
    // One note behind delta more ticks whose source delta time took
    // deltabytes (1 or 2) bytes; status is the output's.
    void copynote(uint32_t delta, uint8_t deltabytes, uint8_t status, bool statusbyte, uint8_t key,
                  uint8_t velocity);
};

// ---------------------------------------------------------------------------
// midimerger: all tracks in one time-ordered stream
// ---------------------------------------------------------------------------

// Delivers the events of all tracks through the reader's handlers in
// ascending time; at equal times track by track, in file order within a
// track. ticks() and msec() are common to all tracks (a tempo change of any
// track applies to all from its time on), track() names the event's track.
// At endofmidi they hold the file's length. The tracks of a format-2 file
// are independent sequences; the merger delivers them as if they played at
// once. A header announcing 0 tracks gives readmidi 0, without any call.
//
// To see the header's messages in your own error() and warning(), build the
// merger without a file and open it afterwards (during construction only
// the base handlers exist):
//
//   class lister : public midimerger {
//   public:
//       lister() : midimerger(nullptr, nullptr, 0) {}
//       void warning(const char* m) override { std::printf("! %s\n", m); }
//   };
//   lister l;
//   if (l.open("song.mid", nullptr, 0) && l.readmidi()) ...
class midimerger : public midireader {
public:
    // Opens path (or the caller's file) in mode (8-bit, as for midistream),
    // reads the header (its messages go to the base handlers, as the object
    // is still being built) and allocates the per-track state.
    midimerger(const char* path, FILE* file, uint8_t mode);
    // The same over a memory block (see midistream). A file read into
    // memory first is merged without a read per jump between tracks, which
    // for files of several long tracks is many times faster.
    midimerger(uint8_t* block, int32_t length, uint8_t ownsblock);
    ~midimerger() override;
    // Opens the stream, reads the header and allocates the per-track arrays.
    // 0 when the header cannot be read; otherwise 1 if a file is attached
    // (a block: 1 when there is one). A subclass that wants the header's
    // messages in its own error() and warning() constructs the merger
    // without a file and then calls open: during construction only the base
    // handlers exist. readmidi reads the header again without repeating its
    // warnings.
    int open(const char* path, FILE* file, uint8_t mode);
    int open(uint8_t* block, int32_t length, uint8_t ownsblock);
    // Frees the per-track state; readmidi then returns 0.
    void releasetracks();

    // startmerge, readnext until it returns 0 or a large pause (or a
    // handler's stoptrack()) stops the merge, finishmerge. 1 on success, 0 when a track cannot be read (then
    // neither progress(100) nor endofmidi is called).
    int readmidi() override;
    // Called once per track during the scan; do nothing.
    void trackstart(uint16_t track, uint32_t length, int16_t channel) override;
    void trackend(uint16_t track) override;
    // The three phases of readmidi; each returns 1 or 0 (16-bit).
    virtual int16_t startmerge();   // 67: scan every track
    virtual int16_t readnext();     // 68: deliver the events of the next time
    virtual int16_t finishmerge();  // 69: progress(100), endofmidi

protected:
    // Reads the header of the stream just opened and allocates the arrays.
    int readtracks(int result);
    // Delivers the event of track index i due at time t and reads the
    // track's next delta time; 0 when the event cannot be read.
    int deliver(int i, uint32_t t);
    // The pending tracks as a binary heap ordered by (next time, index).
    bool heapbefore(uint16_t a, uint16_t b) const;
    void heapdown(uint16_t at);
    void heappop();

    int32_t* trackpos_ = nullptr;
    int32_t* tracklimit_ = nullptr;
    uint32_t* tracktime_ = nullptr;
    uint8_t* trackdone_ = nullptr;
    int16_t* trackstatus_ = nullptr;
    uint16_t longesttrack_ = 0;
    uint32_t longestlength_ = 0;
    // Indices of the tracks not done, earliest first: a step costs
    // log(tracks), not tracks, so a file of thousands of tracks stays fast.
    // Allocated with the five arrays above.
    uint16_t* trackheap_ = nullptr;
    uint16_t heapsize_ = 0;
    // Where the longest track's data begins. Progress is measured from here:
    // a chunk length past the end of the file holds tracklimit_ at the top
    // of the position range, and limit - length would then be no start.
    int32_t longeststart_ = 0;
};

// The adapter's work that does not depend on its base (not for direct use).
struct eventsource {
    // Delta time and length field bytes worth keeping: the bytes read when
    // they are more than the value needs, else 0.
    static uint8_t deltaencoding(uint32_t value, uint8_t bytes);
    static uint8_t lengthencoding(uint32_t value, uint8_t bytes);
    // A channel message of count data bytes that took took bytes: its
    // status was left to running status (count) or written (count + 1).
    static uint8_t statusencoding(int32_t took, int count);
    // Makes e a meta event of type with length bytes of data.
    static void setmeta(midievent& e, int16_t type, uint32_t length, const uint8_t* data);
    // Appends length bytes of the stream at pos to e, as far as the stream
    // has them (data the reader left in the file).
    static void appendstream(midistream& s, midievent& e, int32_t pos, int32_t length);
    // Makes e the meta event of type whose data start at start, behind a
    // length field of fieldbytes bytes; returns the data's length.
    static uint32_t metafromstream(midistream& s, midievent& e, int16_t type, int32_t start,
                                   uint8_t fieldbytes);
    // The status (F0 or F7) and length field of a sysex event that begins at
    // eventpos and whose data begin at datapos; returns the encoding bits.
    static uint8_t sysexsource(midistream& s, midievent& e, int32_t eventpos, int32_t datapos);
    // The fingerprint of the meta, sysex and system events that stand
    // between a channel event and the next one, built up one event at a
    // time from 0 (no event yet); never 0 once e is in it.
    static uint64_t runwith(uint64_t run, const midievent& e);
    // Marks e, a channel event its source left to running status, as
    // standing behind the events of fingerprint run (none for 0, or for an
    // event that is no such channel event).
    static void setsourcerun(midievent& e, uint64_t run);
};

class songloader;  // midisong's reader, in songload.cpp

// Turns the handler table's calls into event values: every event handler of
// base (midireader, midimerger or a subclass of them) makes a midievent at
// the current tick and hands it to event(). This is the one place besides the
// base handlers that lists every event slot; a program that deals with events
// as values overrides event() and nothing else.
//
// The events carry what the reader knows of their encoding: the status byte
// as read (8n or 9n for a note-off), whether it was left to running status
// (behind meta, sysex or system events, with those as its source run), a
// delta time or length field written longer than needed. Data that the
// reader leaves in the file (metafile, sysexfile, rawfileevent) is read into
// the event, as far as the source has it. The merger's events stand among
// other tracks' events: they keep no source run, and a writer gives them
// their status behind anything but a channel event of that status.
//
//   class printer : public eventadapter<midireader> {
//   public:
//       using eventadapter::eventadapter;
//       void event(const midievent& e) override { std::printf("%s\n", e.name()); }
//   };
template <class base>
class eventadapter : public base {
public:
    using base::base;

    // Every event, in the order the reader reports them.
    virtual void event(const midievent& e) { (void)e; }

    // Keeps the delta time's bytes for the event behind it; a subclass
    // that overrides deltatime calls this one too.
    void deltatime(uint32_t ticks) override
    {
        delta_ = ticks;
        deltabytes_ = this->varlenbytes_;
        base::deltatime(ticks);
    }
    void rawevent(int16_t status, uint16_t length, const uint8_t* data) override
    {
        // A channel message keeps its running status, as decoded ones do.
        const bool channel = status >= 0x80 && status < 0xF0;
        deliver(eventkind::rawevent, static_cast<uint8_t>(status), length, data,
                channel ? eventsource::statusencoding(this->tell() - this->eventpos(), length) : 0);
    }
    void rawfileevent(int16_t status, FILE* file, int32_t pos, int32_t length) override
    {
        (void)file;
        deliverfile(eventkind::rawfileevent, status, -1, pos, length);
    }
    void meta(int16_t type, uint16_t length, const uint8_t* data) override
    {
        delivermeta(eventkind::meta, type, length, data);
    }
    void metafile(int16_t type, FILE* file, int32_t pos, int32_t length) override
    {
        (void)file;
        deliverfile(eventkind::metafile, 0xFF, type, pos, length);
    }
    void text(int16_t type, uint16_t length, const char*, const uint8_t* data) override
    {
        delivermeta(eventkind::text, type, length, data);
    }
    void endoftrack() override { delivermeta(eventkind::endoftrack, 0x2F, 0, nullptr); }
    // The decoded meta events take their bytes from the stream, where the
    // reader has just read them.
    void channelprefix(int16_t) override { decodedmeta(eventkind::channelprefix, 0x20, 1); }
    void portprefix(int16_t) override { decodedmeta(eventkind::portprefix, 0x21, 1); }
    void sequencenumber(uint16_t) override { decodedmeta(eventkind::sequencenumber, 0x00, 2); }
    void smpteoffset(int16_t, int16_t, int16_t, int16_t, int16_t, int16_t) override
    {
        decodedmeta(eventkind::smpteoffset, 0x54, 5);
    }
    void timesignature(int16_t, uint16_t, int16_t, int16_t) override
    {
        decodedmeta(eventkind::timesignature, 0x58, 4);
    }
    void tempo(int32_t) override { decodedmeta(eventkind::tempo, 0x51, 3); }
    void keysignature(int16_t, int16_t) override { decodedmeta(eventkind::keysignature, 0x59, 2); }
    void programchange(int16_t channel, int16_t program) override
    {
        channel1(eventkind::programchange, 0xC0, channel, program);
    }
    void control(int16_t channel, int16_t controller, int16_t value) override
    {
        channel2(eventkind::control, 0xB0, channel, controller, value);
    }
#define TONKIT_ADAPT(name, number)                               \
    void name(int16_t channel, int16_t value) override           \
    {                                                            \
        channel2(eventkind::name, 0xB0, channel, number, value); \
    }
    TONKIT_ADAPT(bankselect, 0)
    TONKIT_ADAPT(modulation, 1)
    TONKIT_ADAPT(breath, 2)
    TONKIT_ADAPT(footcontroller, 4)
    TONKIT_ADAPT(portamentotime, 5)
    TONKIT_ADAPT(dataentry, 6)
    TONKIT_ADAPT(volume, 7)
    TONKIT_ADAPT(pan, 10)
    TONKIT_ADAPT(expression, 11)
    TONKIT_ADAPT(bankselectlsb, 32)
    TONKIT_ADAPT(sustain, 64)
    TONKIT_ADAPT(reverb, 91)
    TONKIT_ADAPT(chorus, 93)
    TONKIT_ADAPT(dataincrement, 96)
    TONKIT_ADAPT(datadecrement, 97)
    TONKIT_ADAPT(rpnlsb, 100)
    TONKIT_ADAPT(rpnmsb, 101)
#undef TONKIT_ADAPT
    // The registered parameter sequence 0/0 as one event: a control change
    // of the data entry controller (6) whose kind says it stands for all
    // three; a writer writes the three messages back.
    void pitchbendrange(int16_t channel, int16_t value) override
    {
        channel2(eventkind::pitchbendrange, 0xB0, channel, 6, value);
    }
    void noteon(int16_t channel, int16_t note, int16_t velocity) override
    {
        channel2(eventkind::noteon, 0x90, channel, note, velocity);
    }
    void noteoff(int16_t channel, int16_t note, int16_t velocity) override
    {
        // The status as read: a note-on of velocity 0 stays one.
        const int16_t s = this->runningstatus_;
        channel2(eventkind::noteoff, (s & 0xF0) == 0x90 && velocity == 0 ? 0x90 : 0x80, channel,
                 note, velocity);
    }
    void pitchbend(int16_t channel, uint16_t value) override
    {
        channel2(eventkind::pitchbend, 0xE0, channel, value & 0x7F, (value >> 7) & 0x7F);
    }
    void polypressure(int16_t channel, int16_t note, int16_t pressure) override
    {
        channel2(eventkind::polypressure, 0xA0, channel, note, pressure);
    }
    void channelpressure(int16_t channel, int16_t pressure) override
    {
        channel1(eventkind::channelpressure, 0xD0, channel, pressure);
    }
    void songposition(uint16_t position) override
    {
        const uint8_t d[2] = {static_cast<uint8_t>(position & 0x7F),
                              static_cast<uint8_t>((position >> 7) & 0x7F)};
        deliver(eventkind::songposition, 0xF2, 2, d, 0);
    }
    void songselect(int16_t song) override
    {
        const uint8_t d[1] = {static_cast<uint8_t>(song)};
        deliver(eventkind::songselect, 0xF3, 1, d, 0);
    }
    void tunerequest() override { deliver(eventkind::tunerequest, 0xF6, 0, nullptr, 0); }
    void timingclock() override { deliver(eventkind::timingclock, 0xF8, 0, nullptr, 0); }
    void realtimestart() override { deliver(eventkind::realtimestart, 0xFA, 0, nullptr, 0); }
    void realtimecontinue() override { deliver(eventkind::realtimecontinue, 0xFB, 0, nullptr, 0); }
    void realtimestop() override { deliver(eventkind::realtimestop, 0xFC, 0, nullptr, 0); }
    void activesensing() override { deliver(eventkind::activesensing, 0xFE, 0, nullptr, 0); }
    void sysex(uint16_t length, const uint8_t* data) override
    {
        deliversysex(eventkind::sysex, length, data);
    }
    void sysexfile(FILE* file, int32_t pos, int32_t length) override
    {
        (void)file;
        deliverfile(eventkind::sysexfile, 0xF0, -1, pos, length);
    }
    void xgon() override { deliversysex(eventkind::xgon, sizeof xgonpattern, xgonpattern); }
    void gmon() override { deliversysex(eventkind::gmon, sizeof gmonpattern, gmonpattern); }
    void gsreset() override
    {
        deliversysex(eventkind::gsreset, sizeof gsresetpattern, gsresetpattern);
    }
    void gsexit() override { deliversysex(eventkind::gsexit, sizeof gsexitpattern, gsexitpattern); }

protected:
    // The last delta time and the bytes it took in the file. The merger's
    // delta times are its own, not the file's: their bytes are not kept.
    uint32_t delta_ = 0;
    uint8_t deltabytes_ = 0;
    static constexpr bool keepsdeltas = !std::is_base_of<midimerger, base>::value;
    // The meta, sysex and system events since the last channel event of
    // the track (eventsource::runwith): a channel event behind them that
    // the source left to running status keeps them as its source run. The
    // merger's events stand beside other tracks' events: none has its
    // source's neighbours, and none keeps a run.
    uint64_t run_ = 0;
    static constexpr bool keepsruns = keepsdeltas;
    // Off for a subclass that marks its events' runs itself (the copier,
    // from what its writer wrote).
    bool marksruns_ = true;

    void deliver(midievent& e, uint8_t encoding)
    {
        if (keepsdeltas)
            encoding =
                static_cast<uint8_t>(encoding | eventsource::deltaencoding(delta_, deltabytes_));
        e.setencoding(encoding);
        if (keepsruns && marksruns_) {
            if (e.ischannel()) {
                if (run_ != 0)
                    eventsource::setsourcerun(e, run_);
                run_ = 0;
            } else if (this->runningstatus_ >= 0) {  // behind a channel event of this track
                run_ = eventsource::runwith(run_, e);
            }
        }
        event(e);
    }
    void deliver(eventkind kind, uint8_t status, uint32_t size, const uint8_t* payload,
                 uint8_t encoding)
    {
        midievent e(this->ticks(), status, kind, size, payload);
        deliver(e, encoding);
    }
    void channel1(eventkind kind, uint8_t code, int16_t channel, int16_t a)
    {
        const uint8_t d[1] = {static_cast<uint8_t>(a)};
        deliver(kind, static_cast<uint8_t>(code | (channel & 0x0F)), 1, d,
                eventsource::statusencoding(this->tell() - this->eventpos(), 1));
    }
    void channel2(eventkind kind, uint8_t code, int16_t channel, int16_t a, int16_t b)
    {
        const uint8_t d[2] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
        deliver(kind, static_cast<uint8_t>(code | (channel & 0x0F)), 2, d,
                eventsource::statusencoding(this->tell() - this->eventpos(), 2));
    }
    // A meta event handed over as data (meta, text, endoftrack).
    void delivermeta(eventkind kind, int16_t type, uint32_t length, const uint8_t* data)
    {
        midievent e(this->ticks(), 0xFF, kind);
        eventsource::setmeta(e, type, length, data);
        deliver(e, eventsource::lengthencoding(length, this->varlenbytes_));
    }
    // A meta event the reader decoded from bytes bytes of data just read:
    // the event takes all the data its length field declares, as the file
    // has it (a tempo of four bytes keeps its fourth).
    void decodedmeta(eventkind kind, int16_t type, int bytes)
    {
        midievent e(this->ticks(), 0xFF, kind);
        const uint32_t length =
            eventsource::metafromstream(*this, e, type, this->tell() - bytes, this->varlenbytes_);
        deliver(e, eventsource::lengthencoding(length, this->varlenbytes_));
    }
    void deliversysex(eventkind kind, uint32_t length, const uint8_t* data)
    {
        midievent e(this->ticks(), 0xF0, kind, length, data);
        deliver(e, eventsource::sysexsource(*this, e, this->eventpos(),
                                            this->tell() - static_cast<int32_t>(length)));
    }
    void deliverfile(eventkind kind, int16_t status, int16_t type, int32_t pos, int32_t length)
    {
        midievent e(this->ticks(), static_cast<uint8_t>(status), kind);
        uint8_t encoding = 0;
        if (type >= 0) {
            eventsource::setmeta(e, type, 0, nullptr);
            eventsource::appendstream(*this, e, pos, length);
            encoding = eventsource::lengthencoding(e.length(), this->varlenbytes_);
        } else {
            eventsource::appendstream(*this, e, pos, length);
            if (kind == eventkind::sysexfile)
                encoding = eventsource::sysexsource(*this, e, this->eventpos(), pos);
        }
        deliver(e, encoding);
    }
};

// ---------------------------------------------------------------------------
// midicopier: pipes the parser into a writer through a channel map
// ---------------------------------------------------------------------------

// Use: construct a midiwriter, then the copier on the input; setwriter;
// mapchannel / disablechannel; readmidi; writer's finish(). The copy is
// whole when readmidi returned 1, cuttrack() is 0 and finish() returned 1:
//
//   midiwriter out("copy.mid");
//   midicopier copy("song.mid", nullptr);
//   copy.setwriter(&out);
//   copy.disablechannel(9);
//   const bool whole = copy.readmidi() && copy.cuttrack() == 0;
//   if (!out.finish() || !whole)
//       return 1;   // remove copy.mid: it is not a faithful copy
//
// The output has the input's tracks and events at the same times, channel
// events on their mapped channels, each event spelled as the source spelled
// it (its running status, a note-off as 8n or 9n, long delta times and
// length fields). An event a subclass writes by name between them stood in
// no source: a status the source left to running status behind it is
// written. The copy stops at the writer's first write error
// (readmidi then returns 0; the writer has reported it).
//
// The events reach the writer as values, through the adapter: a subclass
// that overrides a handler (metafile, say) and calls the copier's keeps the
// event in the copy.
class midicopier : public eventadapter<midireader> {
public:
    // Reader over path (or the caller's open file), with the identity
    // channel map and no writer.
    midicopier(const char* path, FILE* file);
    ~midicopier() override;  // leaves the writer alone
    // Detaches the writer and reopens the input (always stream mode 0); the
    // channel map stays. 1 if a file is attached.
    int open(const char* path, FILE* file);

    // The writer events go to; it belongs to the caller and must outlive
    // the parse. Without one nothing is written.
    void setwriter(midiwriter* writer) { writer_ = writer; }
    void clearwriter() { writer_ = nullptr; }
    midiwriter* writer() const { return writer_; }
    // Channel events of channel (0..15) go to newchannel (0..15); both
    // asserted. Also enables a disabled channel again.
    void mapchannel(int16_t channel, int16_t newchannel);
    // Channel events of channel (0..15, asserted) are dropped; their delta
    // times still count, so later events keep their times.
    void disablechannel(int16_t channel);

    // The chunk handlers go to the writer's operations of the same name,
    // every event to its event(), channel events through the map.
    void header(int16_t format, uint16_t ntracks, int16_t division) override;
    void trackstart(uint16_t track, uint32_t length, int16_t channel) override;
    void trackend(uint16_t track) override;
    void deltatime(uint32_t ticks) override;
    void event(const midievent& e) override;

protected:
    // Output channel of a source channel, -1 when its events are dropped.
    int16_t mapped(int16_t channel) const;
    // Copies the bytes of a header chunk longer than 6 behind the writer's
    // header, and enters their number in its length field.
    void copysurplus();

    midiwriter* writer_ = nullptr;
    int16_t channelmap_[16];

private:
    // The reader's tight loop writes the notes itself where nothing can
    // tell: a writer is attached, and deltatime, the note handlers and
    // event() are the copier's own (midireader::notecopy).
    static notecopy notesfor(const midireader& reader);
};

// ---------------------------------------------------------------------------
// miditrack, midisong, miditempomap: a song held in memory
// ---------------------------------------------------------------------------

// The events of one track chunk, in file order, as values.
class miditrack {
public:
    using iterator = std::vector<midievent>::iterator;
    using const_iterator = std::vector<midievent>::const_iterator;
    enum : size_t { npos = static_cast<size_t>(-1) };

    size_t size() const { return events_.size(); }
    bool empty() const { return events_.empty(); }
    midievent& operator[](size_t i) { return events_[i]; }
    const midievent& operator[](size_t i) const { return events_[i]; }
    iterator begin() { return events_.begin(); }
    iterator end() { return events_.end(); }
    const_iterator begin() const { return events_.begin(); }
    const_iterator end() const { return events_.end(); }
    std::vector<midievent>& events() { return events_; }
    const std::vector<midievent>& events() const { return events_; }

    // Inserts e in time order: behind every event at its tick or earlier,
    // but before an end of track at its tick. An end of track that stands
    // last and earlier than e moves to e's tick, so the track still ends
    // with it. Returns e's index.
    size_t insert(const midievent& e);
    // Inserts e at index (at most size(), asserted) as it is.
    void insert(size_t index, const midievent& e);
    void append(const midievent& e) { events_.push_back(e); }
    void erase(size_t index);               // asserted: index < size()
    void erase(size_t first, size_t last);  // [first, last), asserted
    // Erases every event for which drop(e) is true; returns how many went.
    template <class predicate>
    size_t eraseif(predicate drop);
    // Orders the events by tick, keeping the order of events at the same
    // tick (a stable sort), with an end of track after all of them.
    void sort();
    // The tick of the last event, 0 for an empty track.
    uint32_t lasttick() const { return events_.empty() ? 0 : events_.back().tick(); }

    // A note-on and the note-off that ends it: the first note-off of the
    // same channel and key behind it (first on, first off). off is npos for
    // a note that never ends.
    struct notepair {
        size_t on;
        size_t off;
    };
    std::vector<notepair> notepairs() const;

    // 1 when the track was loaded from a chunk without an end-of-track
    // event: it is saved without one, as it was. Tracks made by a program
    // get one from the writer when they lack it.
    int endless() const { return endless_; }
    void setendless(int endless) { endless_ = static_cast<uint8_t>(endless != 0); }
    // Bytes of the chunk behind its last event that are no event: a delta
    // time of 2^24 ticks or more, which ends a track before any event it
    // would lead to. Saved behind the events, as they stood.
    std::vector<uint8_t>& tail() { return tail_; }
    const std::vector<uint8_t>& tail() const { return tail_; }

private:
    std::vector<midievent> events_;
    std::vector<uint8_t> tail_;
    uint8_t endless_ = 0;
};

template <class predicate>
size_t miditrack::eraseif(predicate drop)
{
    size_t kept = 0;
    for (size_t i = 0; i < events_.size(); ++i)
        if (!drop(static_cast<const midievent&>(events_[i]))) {
            if (kept != i)
                events_[kept] = std::move(events_[i]);
            ++kept;
        }
    const size_t gone = events_.size() - kept;
    events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(kept), events_.end());
    return gone;
}

// A whole Standard MIDI File in memory: the header's format and division,
// the tracks as sequences of event values, and what else the file held
// (bytes of a header chunk longer than 6, bytes after the last track), so
// that saving an unedited song gives back the file it was loaded from, and
// saving an edited one keeps the encoding of every event left alone. Only
// bytes before the header (a RIFF wrapper, say) are not kept: the writer
// puts the header at the start of the file.
//
//   midisong song;
//   if (!song.load("in.mid"))
//       return 1;                        // the error has been reported
//   for (miditrack& t : song.tracks())
//       for (midievent& e : t)
//           if (e.isnote() && e.channel() != 9)
//               e.setkey(e.key() + 12);
//   if (!song.save("out.mid"))
//       return 1;
//
// Loading reads the file as the reader does and keeps its guarantees: any
// input is handled without a crash or a read outside it, an error names the
// track and the byte, and a load that is not whole (an error, a track cut
// short by a pause too large to place, an event cut off by the end of its
// track, delta times that add up past tick 2^32 - 1, the last an event
// holds) fails: the song is then empty and load returns 0. What loads can
// be saved.
//
// Saving keeps every event's encoding where a reader of the saved file
// reads it the same: a status the source left to running status behind
// meta or sysex events is written again once an edit puts an event in
// between or changes one there (midiwriter::event).
class midisong {
public:
    // An empty song of format 1 with 96 ticks per quarter note.
    midisong() = default;
    midisong(int16_t format, int16_t division) : format_(format), division_(division) {}
    virtual ~midisong() = default;
    midisong(const midisong&) = default;
    midisong& operator=(const midisong&) = default;
    midisong(midisong&&) = default;
    midisong& operator=(midisong&&) = default;

    // Messages of load and save, already prefixed by where they arose
    // ("track 2, byte 1042: end of sysex not found"). Base: "error: %s\n"
    // and "warning: %s\n" on stderr. The last error is kept in lasterror().
    virtual void error(const char* message);
    virtual void warning(const char* message);
    const std::string& lasterror() const { return lasterror_; }

    // Loads a file by path, from an open file (read from its start; one
    // that cannot seek, a pipe, read as it comes, whole, up to 2 GiB - 1
    // bytes), or from a memory block of length bytes (copied: the block
    // stays the caller's). 1 when the whole file was read; 0, with an error
    // reported and the song left empty, otherwise.
    int load(const char* path);
    int load(FILE* file);
    int load(const uint8_t* data, size_t length);
    // Saves through a midiwriter to path; 1 when the whole file is there.
    // Whatever makes the save fail is found before path is touched where
    // it can be (a track out of time order, a path that is refused), and
    // the song is written into a temporary file beside it (one without a
    // name where the system allows) that takes its place only when whole,
    // so that on any failure the file at path stays as it was, even when it
    // is the file the song was loaded from. An existing file keeps its mode,
    // owner and group; a link stays a link and its target gets the song; a
    // file with other hard links, an owner the process may not give a new
    // file, or a folder that may not be written gets the finished song
    // copied into it, with the signals that end a program held meanwhile
    // (only SIGKILL, a crash or a failing disk can then leave it part old,
    // part new); a device or a FIFO gets the bytes (a FIFO waits for its
    // reader); a directory, a block device, a socket or a terminal is
    // refused, and "-" is a file of that name. The messages name path
    // ("x.mid: is a directory"). Where nameless files are not to be had, a
    // process killed during the save may leave a ".tonkit-XXXXXX" file
    // beside path: the library installs no signal handlers.
    int save(const char* path);
    // Saves into the caller's open, seekable file from its position 0; 1
    // when the writer's finish() says every byte reached it. The file is
    // the caller's: a failure leaves it holding part of the song, and what
    // it held before is gone once the first byte is written.
    int save(FILE* file);
    // Saves through a writer the caller made, without finish(): the caller
    // checks that. 0 (nothing written, the error reported) when a track is
    // not in time order: sort() it first.
    int saveto(midiwriter& out);

    int16_t format() const { return format_; }
    void setformat(int16_t format) { format_ = format; }
    // Ticks per quarter note; with bit 15 set, SMPTE frames (see miditempomap).
    int16_t division() const { return division_; }
    void setdivision(int16_t division) { division_ = division; }
    // The track count the header announced when loaded (may differ from
    // the tracks there are; the writer enters those when saving).
    uint16_t announcedtracks() const { return announced_; }

    size_t trackcount() const { return tracks_.size(); }
    miditrack& track(size_t i) { return tracks_[i]; }
    const miditrack& track(size_t i) const { return tracks_[i]; }
    std::vector<miditrack>& tracks() { return tracks_; }
    const std::vector<miditrack>& tracks() const { return tracks_; }
    miditrack& addtrack();  // a new empty track at the end
    // Moves event index of track from into track to, in time order (as
    // miditrack::insert); returns its new index.
    size_t moveevent(size_t from, size_t index, size_t to);
    // The number of events in all tracks.
    size_t eventcount() const;
    // The tick of the last event of any track: the song's length in ticks.
    uint32_t lengthticks() const;

    // What the file held besides its tracks, given back on save: the bytes
    // of a header chunk behind its 6 standard ones, and the bytes behind
    // the last track the header announced.
    std::vector<uint8_t>& headerextra() { return headerextra_; }
    const std::vector<uint8_t>& headerextra() const { return headerextra_; }
    std::vector<uint8_t>& trailing() { return trailing_; }
    const std::vector<uint8_t>& trailing() const { return trailing_; }

    // Empties the song: no tracks, format 1, division 96.
    void clear();

private:
    friend class songloader;
    friend class songwriter;
    int loadwith(songloader& loader);
    void report(const char* message, bool fatal);
    // 1 when every track is in time order; else 0, and why says where.
    int timeorder(char* why, size_t size) const;

    int16_t format_ = 1;
    int16_t division_ = 96;
    uint16_t announced_ = 0;
    std::vector<miditrack> tracks_;
    std::vector<uint8_t> headerextra_;
    std::vector<uint8_t> trailing_;
    std::string lasterror_;
};

// The tempo map of a song: every tempo change, and the exact real time of
// any tick. Tempo events of every track apply to all tracks from their tick
// on, as when the tracks play together (for a format-2 file, whose tracks
// are separate sequences, that is only right for each one alone when only
// one has tempo events). Before the first tempo event the tempo is 500000
// microseconds per quarter note (120 beats a minute). A division with bit
// 15 set counts SMPTE frames (the high byte minus the frames a second, -29
// for 29.97, the low byte ticks a frame), without regard to tempo; with
// division 0 no tick takes any time.
class miditempomap {
public:
    struct change {
        uint32_t tick;
        uint32_t microseconds;  // per quarter note, from this tick on
        // Its time exactly: the sum of ticks * tempo so far, in microseconds
        // times the division.
        uint64_t at;
    };

    explicit miditempomap(const midisong& song);
    miditempomap(const std::vector<change>& changes, int16_t division);

    const std::vector<change>& changes() const { return changes_; }
    // The tempo in force at tick.
    uint32_t tempoat(uint32_t tick) const;
    // The real time of tick: whole microseconds (rounded down) and seconds.
    int64_t microseconds(uint32_t tick) const;
    double seconds(uint32_t tick) const;
    // The tick at which a real time (microseconds) is reached (rounded down).
    uint32_t tickat(int64_t microseconds) const;

private:
    // The time of tick as a fraction: numerator / denominator microseconds.
    void exact(uint32_t tick, uint64_t& numerator, uint64_t& denominator) const;

    std::vector<change> changes_;
    int16_t division_ = 96;
};

// ---------------------------------------------------------------------------
// Names for display
// ---------------------------------------------------------------------------

// The library's short display texts, as it has always printed them: they
// follow the General MIDI order but are not the standard's names (programs
// such as "Xylophon" and "Stadium!!", percussion up to note 87 with "Cabasa"
// at 69 and 82, "Dr1".."Dr8" for the kits of channel 10). For the standard
// names use the gm tables below.
extern const char* const programnames[128];  // programs 0..127
extern const char* const drumnames[53];      // percussion notes 35..87

// The classic forms. A stored name is returned as it is; a formatted one
// lives in one static buffer per function, overwritten by the next call of
// that function (printf("%s %s", notename(60), notename(0)) prints one name
// twice) and shared by all threads. Prefer the buffer forms below.
// Percussion name of a note (low 8 bits), or "drum %d".
const char* drumname(int16_t note);
// "c4" for 60, "c-1" for 0 (low 8 bits; sharps only).
const char* notename(int16_t note);
// Program name; on channel 9 a drum kit name ("Dr1".."Dr8") or the number;
// the number also for a program outside 0..127.
const char* programname(int16_t program, int16_t channel);

// The same texts written into the caller's buffer of size bytes (asserted
// non-null and size > 0; cut to fit, always terminated); each returns
// buffer. namesize bytes hold every text they give.
constexpr std::size_t namesize = 24;
const char* drumname(int16_t note, char* buffer, std::size_t size);
const char* notename(int16_t note, char* buffer, std::size_t size);
const char* programname(int16_t program, int16_t channel, char* buffer, std::size_t size);

// The standard General MIDI Level 1 names: the 128 instruments of the sound
// set ("Acoustic Grand Piano" .. "Gunshot") and the percussion key map of
// keys 35 ("Acoustic Bass Drum") to 81 ("Open Triangle").
extern const char* const gmprogramnames[128];  // programs 0..127
extern const char* const gmdrumnames[47];      // keys 35..81
// The standard name of a program (0..127) or of a percussion key (35..81);
// null for any other number, which has no standard name (key 82 is not
// "Cabasa": General MIDI Level 1 names no key above 81). Stored texts that
// never change.
const char* gmprogramname(int16_t program);
const char* gmdrumname(int16_t note);

// ---------------------------------------------------------------------------
// The hot path: inline bodies, each beside the name of its out-of-line rest
// (X and Xslow). Every request still passes through the virtual peek.
// ---------------------------------------------------------------------------

inline uint8_t* midistream::map(int32_t pos, uint16_t count)
{
    // Most requests fall inside the current window: answered here, inline,
    // with the result the full test would give (for a writer too: a
    // request inside its pending bytes gets them). The window never ends
    // beyond 32-bit positions, so a position before it, negative ones
    // included, wraps to an offset past its end; without a buffer the
    // window is empty.
    const uint32_t offset = static_cast<uint32_t>(pos) - static_cast<uint32_t>(windowpos_);
    if (static_cast<uint64_t>(offset) + count <= windowlength_) {
        // A non-empty window always has a buffer: callers need not test
        // the pointer of a request of one byte or more for null.
        TONKIT_ASSUME(count == 0 || buffer_ != nullptr);
        return buffer_ + offset;
    }
    return mapslow(pos, count);
}

inline const uint8_t* midireader::consume(uint16_t n)
{
    const uint8_t* p = peek(n);
    if (p == nullptr)
        return consumeslow(n);
    pos_ += n;
    return p;
}

inline int16_t midireader::readbyte()
{
    const uint8_t* p = consume(1);
    return p != nullptr ? p[0] : -1;
}

TONKIT_INLINE uint32_t midireader::readvarlen()
{
    // One- and two-byte quantities (nearly all delta times) inline; the
    // rest, and every failure, continue from the last peek out of line.
    // Each byte comes through its own peek(1), as readbyte would fetch it.
    varlenbytes_ = 0;
    const uint8_t* p = peek(1);
    if (p != nullptr && p[0] < 0x80) {
        ++pos_;
        ++varlenbytes_;
        return p[0];
    }
    if (p == nullptr)
        return readvarlenslow(p, 0, 0);
    ++pos_;
    ++varlenbytes_;
    const uint32_t high = p[0] & 0x7F;
    const uint8_t* q = peek(1);
    if (q == nullptr || q[0] >= 0x80)
        return readvarlenslow(q, high, 1);
    ++pos_;
    ++varlenbytes_;
    return high << 7 | q[0];
}

inline void midireader::addticks(uint32_t delta, uint32_t& msec, uint32_t& remainder)
{
    if (!addticksstep(delta, msec, remainder))
        addticksslow(delta, msec, remainder);
}

inline bool midireader::addticksstep(uint32_t delta, uint32_t& msec, uint32_t& remainder)
{
    // The common step, with one division: below 1000 ticks no large pause
    // is possible, and with a remainder under one tick's scale (never true
    // for division 0) the exact sum is all there is. A delta of 0 gives the
    // time unchanged, as it must. false: addticksslow's case.
    const uint32_t scale = static_cast<uint32_t>(tickscale_);
    const uint32_t base = msec_;
    const uint32_t rest = msecremainder_;
    if (delta < 1000 && rest < scale) {
        const uint64_t total =
            rest + static_cast<uint64_t>(delta) * static_cast<uint32_t>(msperbeat_);
        if (total <= UINT32_MAX) {  // most sums: the cheaper 32-bit division
            msec = base + static_cast<uint32_t>(total) / scale;
            remainder = static_cast<uint32_t>(total) % scale;
        } else {
            msec = base + static_cast<uint32_t>(total / scale);
            remainder = static_cast<uint32_t>(total % scale);
        }
        return true;
    }
    return false;
}

}  // namespace tonkit

// The song's views, one header each.
#include "songwalk.h"
#include "songnotes.h"
#include "songmerge.h"
#include "meter.h"
#include "timecode.h"
#include "charset.h"

#endif
