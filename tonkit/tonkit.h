// tonkit: a Standard MIDI File library.
//
// This is the library's one public header. It declares the byte stream
// (midistream), the callback parser (midireader), the writer (midiwriter),
// the copier (midicopier), the time-ordered multi-track reader (midimerger)
// and the name functions: the library's display names and the standard
// General MIDI Level 1 names.
//
// Conventions used throughout:
//  - operations return 1 for success and 0 for failure;
//  - file positions are 32-bit signed, -1 meaning "not found";
//  - problems in the input are reported through the virtual error() (the
//    operation fails) and warning() (processing goes on); nothing a file
//    contains can trigger an assertion, assertions guard caller mistakes only;
//  - data pointers handed to handlers point into the reader's window: they are
//    valid only during the call, not zero-terminated, and must not be written.
#ifndef TONKIT_TONKIT_H
#define TONKIT_TONKIT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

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

#define TONKIT_ASSERT(cond) \
    ((cond) ? (void)0 : ::tonkit::tonkit_assertfail(#cond, __LINE__))

// ---------------------------------------------------------------------------
// midistream: a file or a memory block seen through one window buffer
// ---------------------------------------------------------------------------

class midistream {
public:
    enum : uint16_t {
        filewindow = 1024,       // window of a file stream
        smallwindow = 16,        // built-in fallback buffer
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
    virtual ~midistream();                       // slot 0: close()
    virtual void error(const char* message);     // slot 1: "error: %s\n" on stderr
    virtual void warning(const char* message);   // slot 2: "warning: %s\n" on stderr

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

class midireader : public midistream {
public:
    // Raw mode mask bits (rawmask_).
    enum : uint16_t {
        rawcontrolgeneric = 0x0001,  // every control change to control()
        rawskiptracks = 0x0002,      // read chunk headers only
        rawmeta = 0x0004,            // meta events undecoded (meta/metafile)
        rawsysex = 0x0008,           // no known-pattern matching
        rawnotes = 0x0010,           // 8n, 9n to rawevent
        rawpolypressure = 0x0020,    // An
        rawcontrol = 0x0040,         // Bn
        rawprogram = 0x0080,         // Cn
        rawchannelpressure = 0x0100, // Dn
        rawpitchbend = 0x0200,       // En
        rawsystem = 0x0400,          // meta, sysex, system common, real-time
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
    // 4: finds "MThd" in the first 1024 bytes, checks the header chunk (length
    // at least 6, format 0..2), sets format, ntracks and division, resets the
    // tempo to 500000 and calls header. 1, or 0 after an error.
    virtual int readheader();
    // 5: reads track n (16-bit, 1-based, used in messages and trackstart)
    // from the read position, which must be at its "MTrk" tag. 1, or 0 after
    // an error; a large pause ends the track with 1.
    virtual int readtrack(uint16_t n);
    // 6: decodes the one event at the read position (behind its delta time)
    // and calls its handler; end is the position after the track's data
    // (32-bit). Returns the bytes the event took (32-bit), 0 on failure.
    virtual int32_t readevent(int32_t end);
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
    // After the last track (the merger: after the last event, so ticks() and
    // msec() then give the file's length in ticks and milliseconds).
    virtual void endofmidi();                                                     // 63
    // A pause that ends the track (or the merge). Two rules, whatever the
    // tempo: a delta time of 2^24 ticks or more ends the track before the
    // event behind it is read; a pause of an hour or more by the estimate
    // ends it after that event. The estimate uses whole milliseconds per
    // tick, rounded down, times the delta's whole thousands: at 96 ticks per
    // quarter and 120 bpm (5 ms a tick) it fires from 720000 ticks, 3600 s
    // by the estimate (3750 s of real time); when a tick lasts under a
    // millisecond (960 ticks per quarter at 240 bpm) it never fires. After
    // the hour rule msec() holds the estimate (whole ms per tick times the
    // delta), not the sum. In the first track read the tempo in force
    // judges; in later tracks of a plain reader the fastest tempo set so far
    // (the default 500000 included unless the first tempo event stands at
    // tick 0; always in format 2), since there the tempo in force is not
    // known. The merger judges the merged time line at the tempo in force.
    // A copy loses the rest of the track (cuttrack() tells). Base: warning
    // "Unrealistic large pause found".
    virtual void largepause(uint32_t delta);                                      // 64
    virtual void progress(int16_t percent);                                       // 65
    // Inline, so that the compiler can call it directly where no subclass
    // overrides it; every read still goes through this slot.
    virtual const uint8_t* peek(uint16_t n) { return map(pos_, n); }             // 66

    // ---- file structure ----
    // Position (32-bit) of "MThd" within the first 1024 bytes, the read
    // position moved there; -1 when there is none (read position 0).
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
    // The library's version text, "tonkit v1.15 (Apr 04 1999)".
    static const char* version();

    // ---- primitive reads at the read position ----
    // Each read goes through peek and advances the position past what it
    // read. At the end of the file the number reads report "unexpected end
    // of file", stop the parse (no further parsing operation does anything
    // until readheader or readmidi) and return 0 (readbyte: -1).
    // Pointer to the next n bytes (16-bit, at most the window), or null.
    const uint8_t* consume(uint16_t n);
    int16_t readbyte();              // one byte, 0..255, or -1
    uint16_t read16();               // big-endian 16-bit number
    uint32_t read24();               // big-endian 24-bit number
    uint32_t read32();               // big-endian 32-bit number
    // A variable-length quantity of at most four bytes (28 bits); the
    // number of bytes it took is kept for the meta decoder.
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
    // exactly. A pause of an hour or more, or of 2^24 ticks or more, calls
    // largepause and ends the track. Division 0: the time stays as it is.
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
    int32_t eventpos() const { return eventpos_; }    // file position of the current event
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
    // The hour rule needs the tempo in force. Only the first track read
    // after the header knows it at every tick (firsttrack_ stays set until
    // that track has been read; the merger, which reads no track this way,
    // keeps it set). In later tracks of a reader that goes track by track,
    // msperbeat_ is whatever the previous track left, so there a pause is
    // judged at the fastest tempo the file has set so far. fastesttempo_ is
    // -1 before the first tempo event.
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

private:
    void initstate();
    // readtrack's event loop (0 when the track fails): the general one,
    // step by step through the handler table, or for plain readers
    // (plainreads()) the tight one, made for whether deltatime and the note
    // handlers are overridden.
    int events(int32_t end);
    int generalevents(int32_t end);
    template <bool seesdeltas, bool seesnotes>
    int plainevents(int32_t end);
    int trackevent(int32_t end);      // one step of the general loop
    int eventend(int32_t size);       // the loop's test of readevent's result
    void showprogress(int16_t shown);  // progress() when the percentage changed
    bool quickscan(const uint8_t* bytes, uint16_t count, int16_t& running, int16_t& result);
    const uint8_t* consumeslow(uint16_t n);      // consume's failure: reports it; null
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
    virtual void smpteoffset(int16_t rate, int16_t hours, int16_t minutes,
                             int16_t seconds, int16_t frames, int16_t subframes);
    virtual void keysignature(int16_t sharpsflats, int16_t minor);
    // Called by deltatime for 2^24 ticks or more in one call; warns
    // "generating unrealistic large pause".
    virtual void largepause(uint32_t ticks);

    static const char* version();  // the library's version text

    // ---- file structure ----
    // Writes the 14-byte header chunk at position 0 (format, track count and
    // division, 16 bits each). The track count is corrected on destruction.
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
    int16_t division() const { return division_; }      // as given to header

    // ---- time ----
    // Adds ticks (32-bit) to the pending delta time, which the next event
    // writes; the sum is held at 0x0FFFFFFF, the largest the file can carry.
    void deltatime(uint32_t ticks);
    void writedelta();    // writes the pending delta time and clears it
    void discarddelta();  // clears it without writing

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
    int16_t endoftrackwritten_ = 1;
    uint32_t pendingdelta_ = 0;
    int16_t division_ = 0;
    uint8_t finished_ = 0;  // finish() has run
    uint8_t complete_ = 0;  // its answer
    uint8_t dropped_ = 0;   // bytes that did not fit below 2 GiB were left out
    int createerror_ = 0;       // errno of a file that could not be created
    uint8_t createreported_ = 0;

private:
    void finishfile();      // the work of finish, without the answer
    void opened(int attached, const char* filename);  // keeps the reason of a failure
    void reportcreatefailure();                        // error() with it, once
    // The openings of every event: the pending delta time, then the status
    // (channel events: kind + channel, asserted 0..15; meta events: FF, the
    // type and the data length).
    void beginchannel(int16_t kind, int16_t channel);
    void begincommand(int16_t code);
    void beginmeta(int16_t type, uint32_t length);
    uint8_t* mapappend(int32_t pos, uint16_t count);  // map, with appends inline
    uint8_t* appendable(int32_t pos, uint16_t count);  // its inline part, or null
    void metanumber(int16_t type, uint16_t length, uint32_t value);
    void rawmetacutoff(FILE* file, int32_t offset);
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
// events on their mapped channels. The copy stops at the writer's first
// write error (readmidi then returns 0; the writer has reported it).
class midicopier : public midireader {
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

    // Handlers: each forwards its event to the writer's operation of the
    // same name, channel events through the map.

    void header(int16_t format, uint16_t ntracks, int16_t division) override;
    void trackstart(uint16_t track, uint32_t length, int16_t channel) override;
    void trackend(uint16_t track) override;
    void deltatime(uint32_t ticks) override;
    void rawevent(int16_t status, uint16_t length, const uint8_t* data) override;
    void rawfileevent(int16_t status, FILE* file, int32_t pos, int32_t length) override;
    void meta(int16_t type, uint16_t length, const uint8_t* data) override;
    void metafile(int16_t type, FILE* file, int32_t pos, int32_t length) override;
    void text(int16_t type, uint16_t length, const char* name, const uint8_t* data) override;
    void endoftrack() override;
    void channelprefix(int16_t channel) override;
    void portprefix(int16_t port) override;
    void sequencenumber(uint16_t number) override;
    void smpteoffset(int16_t rate, int16_t hours, int16_t minutes, int16_t seconds,
                     int16_t frames, int16_t subframes) override;
    void timesignature(int16_t numerator, uint16_t denominator, int16_t clocks,
                       int16_t thirtyseconds) override;
    void tempo(int32_t msperbeat) override;
    void keysignature(int16_t sharpsflats, int16_t minor) override;
    void programchange(int16_t channel, int16_t program) override;
    void control(int16_t channel, int16_t controller, int16_t value) override;
    void bankselect(int16_t channel, int16_t value) override;
    void modulation(int16_t channel, int16_t value) override;
    void breath(int16_t channel, int16_t value) override;
    void footcontroller(int16_t channel, int16_t value) override;
    void portamentotime(int16_t channel, int16_t value) override;
    void dataentry(int16_t channel, int16_t value) override;
    void volume(int16_t channel, int16_t value) override;
    void pan(int16_t channel, int16_t value) override;
    void expression(int16_t channel, int16_t value) override;
    void bankselectlsb(int16_t channel, int16_t value) override;
    void sustain(int16_t channel, int16_t value) override;
    void reverb(int16_t channel, int16_t value) override;
    void chorus(int16_t channel, int16_t value) override;
    void dataincrement(int16_t channel, int16_t value) override;
    void datadecrement(int16_t channel, int16_t value) override;
    void noteon(int16_t channel, int16_t note, int16_t velocity) override;
    void noteoff(int16_t channel, int16_t note, int16_t velocity) override;
    void pitchbend(int16_t channel, uint16_t value) override;
    void polypressure(int16_t channel, int16_t note, int16_t pressure) override;
    void channelpressure(int16_t channel, int16_t pressure) override;
    void songposition(uint16_t position) override;
    void songselect(int16_t song) override;
    void tunerequest() override;
    void timingclock() override;
    void realtimestart() override;
    void realtimecontinue() override;
    void realtimestop() override;
    void activesensing() override;
    void sysex(uint16_t length, const uint8_t* data) override;
    void sysexfile(FILE* file, int32_t pos, int32_t length) override;
    void xgon() override;
    void gmon() override;
    void gsreset() override;
    void gsexit() override;

protected:
    // Output channel of a source channel, -1 when its events are dropped.
    int16_t mapped(int16_t channel) const;
    // Copies the bytes of a header chunk longer than 6 behind the writer's
    // header, and enters their number in its length field.
    void copysurplus();

    midiwriter* writer_ = nullptr;
    int16_t channelmap_[16];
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

    // startmerge, readnext until it returns 0 or a large pause stops the
    // merge, finishmerge. 1 on success, 0 when a track cannot be read (then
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

#endif
