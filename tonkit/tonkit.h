// tonkit: a Standard MIDI File library.
//
// This is the library's one public header. It declares the byte stream
// (midistream), the callback parser (midireader), the writer (midiwriter),
// the copier (midicopier), the time-ordered multi-track reader (midimerger)
// and the General MIDI name functions.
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

#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------------------
// Assertions
// ---------------------------------------------------------------------------

// Writes "Assertion failed: <text>, file TONKIT, line <line>" to stderr.
void tonkit_assertreport(const char* text, int line);
// The same report, then abort(). Never returns.
[[noreturn]] void tonkit_assertfail(const char* text, int line);

#define TONKIT_ASSERT(cond) \
    ((cond) ? (void)0 : tonkit_assertfail(#cond, __LINE__))

// ---------------------------------------------------------------------------
// midistream: a file or a memory block seen through one window buffer
// ---------------------------------------------------------------------------

class midistream {
public:
    enum : uint16_t {
        filewindow = 1024,       // window of a file stream
        smallwindow = 16,        // built-in fallback buffer
    };
    enum : int32_t { maxwhole = 32767 };  // mode 1 loads files of 1..32767 bytes whole

    // Opens path (or uses the caller's open file) in mode 0 (1024-byte read
    // window), 1 (read; small files loaded whole) or 2 (write, "wb").
    // Any other mode reads as mode 0. The path is kept by pointer.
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
    // Pointer to count bytes standing for positions pos..pos+count-1, or null.
    // Reading: loads the window if needed. Writing: the caller stores all
    // count bytes. Valid until the next map, flush or close.
    uint8_t* map(int32_t pos, uint16_t count);
    // Bytes that one map at pos can deliver (at most 65535).
    uint16_t available(int32_t pos) const;
    void flush();   // writing: writes the pending window
    void close();   // flush, close an owned file, free an owned buffer

    const char* filename() const { return filename_; }
    FILE* file() const { return file_; }
    int32_t midilength() const { return length_; }
    // Window capacity. 32-bit so that memory blocks above 64 KiB work in full.
    uint32_t buffersize() const { return buffersize_; }

protected:
    const char* filename_;
    FILE* file_;
    uint8_t* buffer_;
    uint32_t buffersize_;    // 16-bit for file streams; wider only for memory blocks
    uint32_t windowlength_;
    int32_t windowpos_;
    uint8_t writing_;
    uint8_t smallbuffer_[smallwindow];
    uint8_t ownsbuffer_;
    uint8_t ownsfile_;
    int32_t length_;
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

    midireader(const char* path, FILE* file, uint8_t mode);
    // Reader over a memory block (see midistream).
    midireader(uint8_t* block, int32_t length, uint8_t ownsblock);
    ~midireader() override;

    // Resets the parse state and opens the stream; 1 if a file is attached.
    int open(const char* path, FILE* file, uint8_t mode);

    // ---- the handler table, in slot order (slots 0-2 are midistream's) ----
    virtual int readmidi();                    // 3: header and every track
    virtual int readheader();                  // 4: find and check "MThd"
    virtual int readtrack(int16_t n);          // 5: one "MTrk" chunk
    virtual int32_t readevent(int32_t end);    // 6: one event; bytes it took, 0 on failure
    virtual void header(int16_t format, int16_t ntracks, int16_t division);       // 7
    virtual void trackstart(int16_t track, uint32_t length, int16_t channel);     // 8
    virtual void trackend(int16_t track);                                         // 9
    virtual void deltatime(uint32_t ticks);                                       // 10
    virtual void rawevent(int16_t status, uint16_t length, const uint8_t* data);  // 11
    virtual void rawfileevent(int16_t status, FILE* file, int32_t pos, int32_t length);  // 12
    virtual void meta(int16_t type, uint16_t length, const uint8_t* data);        // 13
    virtual void metafile(int16_t type, FILE* file, int32_t pos, int32_t length); // 14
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
    virtual void endofmidi();                                                     // 63
    virtual void largepause(uint32_t delta);                                      // 64
    virtual void progress(int16_t percent);                                       // 65
    virtual const uint8_t* peek(uint16_t n);                                      // 66

    // ---- file structure ----
    int32_t findheader();            // offset of "MThd" or -1
    int32_t locatetrack(int16_t n);  // offset of track n's chunk or -1; silent
    int16_t scantrack(uint32_t length);  // the one channel a track uses, -1 none, -2 several
    void settrackchannel(int16_t channel);
    static const char* version();    // "tonkit v1.15 (Apr 04 1999)"

    // ---- primitive reads at pos_ ----
    const uint8_t* consume(uint16_t n);
    int16_t readbyte();              // 0..255 or -1
    uint16_t read16();
    uint32_t read24();
    uint32_t read32();
    uint32_t readvarlen();
    int skip(int32_t n);
    void seek(int32_t position);
    int32_t tell() const { return pos_; }

    // ---- system exclusive length search (read position after F0/F7) ----
    uint32_t scansysex(uint32_t limit);

    // ---- time conversion ----
    void addticks(uint32_t delta, uint32_t& msec, uint32_t& remainder);
    uint32_t msectoticks(uint32_t msec, uint32_t remainder) const;
    uint32_t tickstomicros(uint32_t ticks, uint32_t msperbeat) const;
    uint32_t microstoticks(uint32_t micros, uint32_t msperbeat) const;

    // ---- read-only views of the parse state, for programs built on the reader ----
    uint16_t rawmask() const { return rawmask_; }
    void setrawmask(uint16_t mask) { rawmask_ = mask; }
    int16_t format() const { return format_; }
    int16_t ntracks() const { return ntracks_; }
    int16_t unitsperbeat() const { return unitsperbeat_; }
    int16_t track() const { return track_; }
    int16_t trackchannel() const { return trackchannel_; }
    uint32_t ticks() const { return ticks_; }
    uint32_t msec() const { return msec_; }
    int32_t msperbeat() const { return msperbeat_; }
    int32_t eventpos() const { return eventpos_; }

protected:
    // Meta (FF) and system exclusive (F0, F7) branches of readevent.
    int readmeta(int32_t end);
    int readsysex(int32_t end);
    // Reports a formatted message through error().
    void errorf(const char* format, unsigned value);

    uint16_t rawmask_;
    int16_t format_;
    int16_t ntracks_;
    int16_t unitsperbeat_;
    int16_t track_;
    int16_t trackchannel_;
    uint32_t ticks_;
    uint32_t msec_;
    uint32_t msecremainder_;
    int32_t tickscale_;
    int32_t msperbeat_;
    int16_t percent_;
    int16_t runningstatus_;
    uint32_t chunklength_;
    uint8_t stoptrack_;
    uint8_t abort_;
    int32_t chunkpos_;
    int32_t eventpos_;
    int32_t pos_;
    uint8_t varlenbytes_;

private:
    void initstate();
};

// ---------------------------------------------------------------------------
// midiwriter: writes a Standard MIDI File
// ---------------------------------------------------------------------------

class midiwriter : public midistream {
public:
    // Library-wide running-status setting, non-zero = on; initially 1.
    static int16_t userunningstatus;

    explicit midiwriter(const char* filename);
    // Patches the track count, closes an open track, closes the file.
    ~midiwriter() override;
    // error, warning: midistream's
    virtual void channelprefix(int16_t channel);
    virtual void portprefix(int16_t port);
    virtual void sequencenumber(uint16_t number);
    virtual void smpteoffset(int16_t rate, int16_t hours, int16_t minutes,
                             int16_t seconds, int16_t frames, int16_t subframes);
    virtual void keysignature(int16_t sharpsflats, int16_t minor);
    // Called by deltatime for 2^24 ticks or more in one call.
    virtual void largepause(uint32_t ticks);

    static const char* version();

    // ---- file structure ----
    void header(int16_t format, int16_t ntracks, int16_t division);
    void trackstart();
    void trackend();
    void endoftrack();
    int16_t trackcount() const { return trackcount_; }
    int16_t division() const { return division_; }

    // ---- time ----
    void deltatime(uint32_t ticks);
    void writedelta();
    void discarddelta();

    // ---- position and raw output ----
    void seek(int32_t pos);
    int32_t tell() const { return pos_; }
    void write16(uint16_t value);
    void write24(uint32_t value);
    void write32(uint32_t value);
    void writevar(uint32_t value);
    void writebytes(uint16_t count, const uint8_t* data);
    void writefilebytes(FILE* file, int32_t offset, int32_t count);
    void writebyte(int16_t byte);
    void writecommand(int16_t code);

    // ---- channel messages ----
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
    void songposition(uint16_t position);
    void songselect(int16_t song);
    void tunerequest();
    void timingclock();
    void realtimestart();
    void realtimecontinue();
    void realtimestop();
    void activesensing();

    // ---- meta events ----
    void meta(int16_t type, uint16_t length, const uint8_t* data);
    void text(int16_t type, uint16_t length, const uint8_t* data);
    void metafile(int16_t type, FILE* file, int32_t offset, int32_t length);
    void tempo(uint32_t msperbeat);
    void timesignature(int16_t numerator, uint16_t denominator, int16_t clocks,
                       int16_t thirtyseconds);

    // ---- system exclusive ----
    void sysex(uint16_t length, const uint8_t* data);
    void sysexfile(FILE* file, int32_t offset, int32_t length);
    void gmon();
    void gsreset();
    void gsexit();
    void xgon();

    // ---- undecoded events, as the reader delivers them in raw mode ----
    void rawevent(int16_t status, uint16_t length, const uint8_t* data);
    void rawfileevent(int16_t status, FILE* file, int32_t offset, int32_t length);

protected:
    int32_t chunkstart_;
    int32_t pos_;
    int16_t trackcount_;
    int16_t runningstatus_;
    int16_t endoftrackwritten_;
    uint32_t pendingdelta_;
    int16_t division_;
};

// ---------------------------------------------------------------------------
// midicopier: pipes the parser into a writer through a channel map
// ---------------------------------------------------------------------------

class midicopier : public midireader {
public:
    midicopier(const char* path, FILE* file);
    ~midicopier() override;
    // Detaches the writer and reopens the input (always stream mode 0).
    int open(const char* path, FILE* file);

    void setwriter(midiwriter* writer) { writer_ = writer; }
    void clearwriter() { writer_ = nullptr; }
    midiwriter* writer() const { return writer_; }
    void mapchannel(int16_t channel, int16_t newchannel);
    void disablechannel(int16_t channel);

    void header(int16_t format, int16_t ntracks, int16_t division) override;
    void trackstart(int16_t track, uint32_t length, int16_t channel) override;
    void trackend(int16_t track) override;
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

    midiwriter* writer_;
    int16_t channelmap_[16];
};

// ---------------------------------------------------------------------------
// midimerger: all tracks in one time-ordered stream
// ---------------------------------------------------------------------------

class midimerger : public midireader {
public:
    midimerger(const char* path, FILE* file, uint8_t mode);
    ~midimerger() override;
    // Opens the stream, reads the header and allocates the per-track arrays.
    int open(const char* path, FILE* file, uint8_t mode);
    void releasetracks();

    int readmidi() override;
    void trackstart(int16_t track, uint32_t length, int16_t channel) override;
    void trackend(int16_t track) override;
    virtual int16_t startmerge();   // 67: scan every track
    virtual int16_t readnext();     // 68: deliver the events of the next time
    virtual int16_t finishmerge();  // 69: progress(100), endofmidi

protected:
    // Delivers the event of track index i due at time t and reads the
    // track's next delta time; 0 when the event cannot be read.
    int deliver(int i, uint32_t t);
    // The pending tracks as a binary heap ordered by (next time, index).
    bool heapbefore(uint16_t a, uint16_t b) const;
    void heapdown(uint16_t at);
    void heappop();

    int32_t* trackpos_;
    int32_t* tracklimit_;
    uint32_t* tracktime_;
    uint8_t* trackdone_;
    int16_t* trackstatus_;
    uint16_t longesttrack_;
    uint32_t longestlength_;
    // Indices of the tracks not done, earliest first: a step costs
    // log(tracks), not tracks, so a file of thousands of tracks stays fast.
    // Allocated with the five arrays above.
    uint16_t* trackheap_;
    uint16_t heapsize_;
    // Where the longest track's data begins. Progress is measured from here:
    // a chunk length past the end of the file holds tracklimit_ at the top
    // of the position range, and limit - length would then be no start.
    int32_t longeststart_;
};

// ---------------------------------------------------------------------------
// General MIDI names
// ---------------------------------------------------------------------------

extern const char* const programnames[128];
extern const char* const drumnames[53];  // notes 35..87

// Percussion name of a note (low 8 bits), or "drum %d" in a static buffer.
const char* drumname(int16_t note);
// "c4" for 60, "c-1" for 0 (low 8 bits), in a static buffer.
const char* notename(int16_t note);
// Program name; on channel 9 a drum kit name ("Dr1".."Dr8") or the number.
const char* programname(int16_t program, int16_t channel);

#endif
