// The library's display names: short program texts, percussion notes, note
// names and drum kits (the standard names are in gmnames.cpp).
#include "tonkit.h"

namespace tonkit {

// Laid out by hand: four names a row.
// clang-format off
const char* const programnames[128] = {
    "Piano", "BritePiano", "HammerPiano", "HonkeyTonk",
    "NewTines", "DigiPiano", "Harpsicord", "Clav",
    "Celesta", "Glocken", "MusicBox", "Vibes",
    "Marimba", "Xylophon", "Tubular", "Santur",
    "FullOrgan", "PercOrgan", "BX-3Organ", "ChurchPipe",
    "Positive", "Musette", "Harmonica", "Tango",
    "ClassicGtr", "A.Guitar", "JazzGuitar", "CleanGtr",
    "MuteGuitar", "OverDrive", "DistGuitar", "RockMonics",
    "JazzBass", "DeepBass", "PickBass", "FretLess",
    "SlapBass1", "SlapBass2", "SynthBass1", "SynthBass2",
    "Violin", "Viola", "Cello", "ContraBass",
    "TremoloStr", "Pizzicato", "Harp", "Timpani",
    "Marcato", "SlowString", "AnalogPad", "StringPad",
    "Choir", "DooVoice", "Voices", "OrchHit",
    "Trumpet", "Trombone", "Tuba", "MutedTrumpet",
    "FrenchHorn", "Brass", "SynBrass1", "SynBrass2",
    "SopranoSax", "AltoSax", "TenorSax", "BariSax",
    "SweetOboe", "EnglishHorn", "BasoonOboe", "Clarinet",
    "Piccolo", "Flute", "Recorder", "PanFlute",
    "Bottle", "Shakuhachi", "Whistle", "Ocarina",
    "SquareWave", "SawWave", "SynCalinope", "SynChiff",
    "Charang", "AirChorus", "Rezzo4ths", "Bass&Lead",
    "Fantasia", "WarmPad", "PolyPad", "GhostPad",
    "BowedGlas", "MetalPad", "HaloPad", "Sweep",
    "IceRain", "SoundTrack", "Crystal", "Atmosphere",
    "Brightness", "Goblin", "EchoDrop", "StarTheme",
    "Sitar", "Banjo", "Shamisen", "Koto",
    "Kalimba", "Scotland", "Fiddle", "Shanai",
    "MetalBell", "Agogo", "SteelDrums", "Woodblock",
    "Taiko", "Tom", "SynthTom", "RevCymbal",
    "FretNoise", "NoiseChiff", "Seashore", "Birds",
    "Telephone", "Helicopter", "Stadium!!", "GunShot",
};
// clang-format on

// Notes 35 to 87; note n is entry n - 35.
// Laid out by hand: names in rows.
// clang-format off
const char* const drumnames[53] = {
    "Acoustic Bass Drum", "Bass Drum 1", "Side Stick", "Acoustic Snare",
    "Hand Clap", "Electric Snare", "Low Floor Tom", "Closed High-Hat",
    "High Floor Tom", "Pedal High Hat", "Low Tom", "Open High Hat",
    "Low-Mid Tom", "High-Mid Tom", "Crash Cymbal 1", "High Tom",
    "Ride Cymbal 1", "Chinese Cymbal", "Ride Bell", "Tambourine",
    "Splash Cymbal", "Cowbell", "Crash Cymbal 2", "Vibraslap",
    "Ride Cymbal 2", "High Bongo", "Low Bongo", "Mute High Conga",
    "Open High Conga", "Low Conga", "High Timbale", "Low Timbale",
    "High Agogo", "Low Agogo", "Cabasa", "Maracas",
    "Short Whistle", "Long Whistle", "Short Guiro", "Long Guiro",
    "Claves", "High Wood Block", "Low Wood Block", "Mute Cuica",
    "Open Cuica", "Mute Triangle", "Open Triangle", "Cabasa",
    "JingleBell", "Bell Tree", "Castanet", "Side Stick",
    "Taiko Low",
};
// clang-format on

namespace {

// Both ends are inclusive and tied to the table above: 87 - 35 + 1 gives its 53 entries. A change
// to either bound needs the same change in drumnames, or the lookup reads past the array or picks
// the wrong name.
constexpr int firstdrum = 35;
constexpr int lastdrum = 87;

// The stored names, or null where a name is formatted instead.
const char* storeddrumname(int16_t note)
{
    // Only the low byte counts, so a negative or large note still gives 0 to 255: -1 becomes 255
    // and finds no name, 291 becomes 35 and finds the first entry.
    const int n = note & 0xFF;
    return n >= firstdrum && n <= lastdrum ? drumnames[n - firstdrum] : nullptr;
}

// Null tells the callers to format the program number instead. Both programname forms ask here
// first, so they agree on which names are stored.
const char* storedprogramname(int16_t program, int16_t channel)
{
    // Channels count from 0 here. On channel 9 the switch answers for every program and never
    // falls through to programnames: program 16 gives "Dr2", program 1 gives null and is shown as
    // "1".
    if (channel == 9) {
        switch (program) {
        case 0: return "Dr1";
        case 16: return "Dr2";
        case 25: return "Dr3";
        case 32: return "Dr4";
        case 40: return "Dr5";
        case 64: return "Dr6";
        case 24: return "Dr7";
        case 48: return "Dr8";
        default: return nullptr;
        }
    }
    // The program is not masked as notes are: 128 or -1 gives null and so appears as that number.
    return program >= 0 && program <= 127 ? programnames[program] : nullptr;
}

}  // namespace

// The forms over a caller's buffer do the formatting; the classic forms
// return a stored name directly, or format into their own static buffer.

const char* drumname(int16_t note, char* buffer, std::size_t size)
{
    TONKIT_ASSERT(buffer != nullptr && size > 0);
    if (const char* stored = storeddrumname(note))
        std::snprintf(buffer, size, "%s", stored);
    else
        std::snprintf(buffer, size, "drum %d", note & 0xFF);
    // The caller's own buffer comes back even for a stored name, so the result lives as long as
    // that buffer. A name that does not fit is cut short but still terminated.
    return buffer;
}

const char* notename(int16_t note, char* buffer, std::size_t size)
{
    TONKIT_ASSERT(buffer != nullptr && size > 0);
    static const char* const letters[12] = {"c",  "c#", "d",  "d#", "e",  "f",
                                            "f#", "g",  "g#", "a",  "a#", "b"};
    // After the mask n is never negative, so the remainder below stays within the 12 letters.
    const int n = note & 0xFF;
    // Octaves start at -1: note 60 has remainder 0 and 60 / 12 - 1 = 4, giving "c4"; note 0 gives
    // "c-1".
    std::snprintf(buffer, size, "%s%d", letters[n % 12], n / 12 - 1);
    return buffer;
}

const char* programname(int16_t program, int16_t channel, char* buffer, std::size_t size)
{
    TONKIT_ASSERT(buffer != nullptr && size > 0);
    if (const char* stored = storedprogramname(program, channel))
        std::snprintf(buffer, size, "%s", stored);
    else
        std::snprintf(buffer, size, "%d", program);
    return buffer;
}

const char* drumname(int16_t note)
{
    // Holds only the formatted fallback, at most "drum 255". Stored names must bypass it:
    // "Acoustic Bass Drum" would be cut at 15 characters.
    static char buffer[16];
    const char* stored = storeddrumname(note);
    return stored != nullptr ? stored : drumname(note, buffer, sizeof buffer);
}

const char* notename(int16_t note)
{
    // Every call writes here, so a returned name lasts only until the next call; a caller who
    // needs two at once must copy the first or use the buffer form.
    static char buffer[8];  // the longest is "c#-1"
    return notename(note, buffer, sizeof buffer);
}

const char* programname(int16_t program, int16_t channel)
{
    // Room for any 16-bit number, "-32768" included.
    static char buffer[8];
    const char* stored = storedprogramname(program, channel);
    // A stored name stays valid for the whole run, a formatted number only until the next one is
    // formatted here.
    return stored != nullptr ? stored : programname(program, channel, buffer, sizeof buffer);
}

}  // namespace tonkit
