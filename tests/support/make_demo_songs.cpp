// make_demo_songs: composes Quavelle's two demo songs and writes them, through the test
// module writers, into the folder named on the command line: quavelle-demo.mod (four
// channels, "M.K.") and quavelle-demo.s3m (eight channels, with 16-bit and stereo
// samples). The build runs it. Every sample is synthesised here and the noise comes
// from a seeded generator, so each run writes the same bytes.
#include "support/mod_builder.h"
#include "support/s3m_builder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

// --- Synthesis ----------------------------------------------------------------------

constexpr double PI = 3.14159265358979323846;
constexpr double AMIGA_C4_RATE = 8363;          // a finetune-0 MOD sample plays C-4 at this rate
constexpr double DRUM_RATE = 2 * AMIGA_C4_RATE; // drums sound as recorded when played at this rate
constexpr int TONE_CYCLE = 64;                  // samples per cycle of the pitched voices at C-4

// A fixed linear congruential generator: the demo must not change from build to build.
class Noise {
  public:
    explicit Noise(uint32_t seed) : state_(seed) {}
    double next() {
        state_ = state_ * 1664525u + 1013904223u;
        return double(state_ >> 8) / 8388608.0 - 1.0;
    }

  private:
    uint32_t state_;
};

using Wave = std::vector<double>;

void normalise(Wave& wave, double peak) {
    double top = 0;
    for (double x : wave)
        top = std::max(top, std::abs(x));
    if (top > 0)
        for (double& x : wave)
            x *= peak / top;
}

void fade_out(Wave& wave, size_t samples) {
    samples = std::min(samples, wave.size());
    for (size_t i = 0; i < samples; ++i)
        wave[wave.size() - 1 - i] *= double(i) / double(samples);
}

// Karplus-Strong: one period of softened noise circulating through a three-tap average
// centred on exactly one cycle, so the string stays in tune and mellows as it rings.
Wave plucked_string(size_t length, uint32_t seed) {
    Wave y(length, 0.0);
    Noise noise(seed);
    double soft = 0, dc_in = 0, dc_out = 0;
    for (size_t n = 0; n < length; ++n) {
        double excitation = 0;
        if (n < TONE_CYCLE) excitation = soft = 0.5 * (soft + noise.next());
        double feedback = n > TONE_CYCLE ? 0.25 * y[n - TONE_CYCLE + 1] + 0.5 * y[n - TONE_CYCLE] +
                                               0.25 * y[n - TONE_CYCLE - 1]
                                         : 0.0;
        y[n] = excitation + 0.9995 * feedback;
    }
    for (double& x : y) { // the burst leaves a constant offset circulating: block it
        double in = x;
        x = dc_out = in - dc_in + 0.995 * dc_out;
        dc_in = in;
    }
    fade_out(y, length / 8);
    normalise(y, 0.95);
    return y;
}

// A pulse through two one-pole low-passes whose cutoff falls over the first cycles: a
// bright pluck that settles into a soft, stationary tone, looped over its last cycles.
struct LoopedWave {
    Wave wave;
    size_t loop_start;
};

LoopedWave pulse_bass(int cycle, double duty, int attack_cycles) {
    constexpr int SETTLE_CYCLES = 4, LOOP_CYCLES = 2;
    size_t length = size_t(cycle) * (attack_cycles + SETTLE_CYCLES + LOOP_CYCLES);
    Wave y(length);
    double low1 = 0, low2 = 0;
    for (size_t n = 0; n < length; ++n) {
        double pulse = double(n % cycle) < duty * cycle ? 1.0 : -1.0;
        pulse -= 2 * duty - 1; // no offset
        double progress = std::min(1.0, double(n) / (double(cycle) * attack_cycles));
        double cutoff = 0.30 * std::pow(0.06 / 0.30, progress);
        low1 += cutoff * (pulse - low1);
        low2 += cutoff * (low1 - low2);
        y[n] = low2;
    }
    normalise(y, 0.95);
    return {y, length - size_t(cycle) * LOOP_CYCLES};
}

// Whole numbers of cycles of every partial fit the loop, so it joins without a seam;
// voices a cycle or two apart beat slowly against each other like a chorus.
Wave looped_partials(size_t loop, const std::vector<int>& voice_cycles,
                     const std::vector<double>& partials) {
    Wave y(loop, 0.0);
    for (int cycles : voice_cycles)
        for (size_t h = 0; h < partials.size(); ++h)
            for (size_t n = 0; n < loop; ++n)
                y[n] += partials[h] *
                        std::sin(2 * PI * double((h + 1) * cycles) * double(n) / double(loop));
    normalise(y, 0.9);
    return y;
}

// A drum of `seconds`, one point of `shape`(time) at a time, faded out and levelled.
template <typename Shape> Wave drum(double seconds, size_t fade, double peak, Shape shape) {
    Wave y(size_t(seconds * DRUM_RATE));
    for (size_t n = 0; n < y.size(); ++n)
        y[n] = shape(double(n) / DRUM_RATE);
    fade_out(y, fade);
    normalise(y, peak);
    return y;
}

// A sine swept down from a punchy start, gently saturated, with a short click on top.
Wave kick_drum(uint32_t seed) {
    Noise noise(seed);
    double phase = 0;
    return drum(0.32, 200, 0.95, [&](double t) {
        phase += 2 * PI * (48 + 110 * std::exp(-t / 0.03)) / DRUM_RATE;
        double body = std::sin(phase) * std::exp(-t / 0.2);
        double click = 0.3 * noise.next() * std::exp(-t / 0.002);
        return std::tanh(1.6 * (body + click));
    });
}

// Noise through a first difference (bright) over a short tone for the drum's body.
Wave snare_drum(uint32_t seed) {
    Noise noise(seed);
    double last = 0;
    return drum(0.22, 300, 0.95, [&](double t) {
        double white = noise.next();
        double rattle = 0.7 * (white - last) * std::exp(-t / 0.09);
        last = white;
        return rattle + 0.5 * std::sin(2 * PI * 180 * t) * std::exp(-t / 0.05);
    });
}

// Noise differenced twice: only the top of the spectrum is left, as a closed hat.
Wave hi_hat(uint32_t seed) {
    Noise noise(seed);
    double last = 0, last_difference = 0;
    return drum(0.08, 100, 0.9, [&](double t) {
        double white = noise.next();
        double difference = white - last;
        last = white;
        double point = (difference - last_difference) * std::exp(-t / 0.02);
        last_difference = difference;
        return point;
    });
}

// --- Instruments --------------------------------------------------------------------

// One synthesised instrument, in whatever form each file wants it.
struct Voice {
    std::string name;
    Wave left;
    Wave right; // empty = mono
    size_t loop_start = 0;
    size_t loop_end = 0; // 0 = not looped
    double c4_rate = 0;  // the rate at which it sounds C-4 (drums: as recorded)
    uint8_t volume = 64;
};

constexpr double TONE_RATE = TONE_CYCLE * 261.6256; // 64 samples a cycle at middle C

Voice kick() {
    return {"kick", kick_drum(11), {}, 0, 0, DRUM_RATE, 64};
}
Voice snare() {
    return {"snare", snare_drum(23), {}, 0, 0, DRUM_RATE, 52};
}
Voice hat() {
    return {"hat", hi_hat(37), {}, 0, 0, DRUM_RATE, 26};
}
Voice stereo_hat() {
    return {"hat (stereo)", hi_hat(41), hi_hat(43), 0, 0, DRUM_RATE, 28};
}

Voice bass(double duty) {
    LoopedWave b = pulse_bass(2 * TONE_CYCLE, duty, 6); // an octave down: a longer cycle
    return {"pulse bass", b.wave, {}, b.loop_start, b.wave.size(), 2 * TONE_RATE, 50};
}

Voice pluck() {
    return {"plucked string", plucked_string(32000, 5), {}, 0, 0, TONE_RATE, 52};
}

// A pad of two slightly detuned voices per side, loop 8192 samples (128 cycles).
Voice pad(bool stereo) {
    const std::vector<double> partials{1, 0.5, 0.3, 0.18, 0.1, 0.06};
    Wave left = looped_partials(8192, {128, 129}, partials);
    Wave right = stereo ? looped_partials(8192, {128, 127}, partials) : Wave{};
    return {stereo ? "chorus pad (stereo)" : "chorus pad", left, right, 0, 8192, TONE_RATE, 30};
}

// A soft square: odd partials falling fast, a touch of the second for warmth.
Voice lead() {
    Wave w = looped_partials(4 * TONE_CYCLE, {4}, {1, 0.15, 0.23, 0, 0.09, 0, 0.035});
    return {"soft square lead", w, {}, 0, w.size(), TONE_RATE, 40};
}

// --- Score --------------------------------------------------------------------------

constexpr int ROWS = 64;
constexpr int BAR_ROWS = 16;
constexpr int NONE = -1;

enum class Fx {
    none,
    arpeggio,
    tone_porta,
    vibrato,
    slide_up,
    slide_down,
    note_cut,
    retrigger,
    speed,
    tempo
};

// A cell of either format: notes count semitones from C-0 (C-4 = 48) at sounding pitch.
struct Event {
    int note = NONE;
    int instrument = 0;
    int volume = NONE;
    Fx fx = Fx::none;
    uint8_t param = 0;
};

using Track = std::array<Event, ROWS>;
using Pattern = std::vector<Track>; // one track per channel

constexpr std::string_view NOTE_NAMES = "C-C#D-D#E-F-F#G-G#A-A#B-";

int parse_note(std::string_view name) {
    size_t at = NOTE_NAMES.find(name.substr(0, 2));
    if (name.size() < 3 || at == std::string_view::npos || at % 2 != 0)
        throw std::invalid_argument("bad note " + std::string(name));
    return (name[2] - '0') * 12 + int(at / 2);
}

std::string note_name(int note) {
    return std::string(NOTE_NAMES.substr(size_t(note % 12) * 2, 2)) + char('0' + note / 12);
}

// Effects that the score writes by a letter after the note (or after "." for none).
struct FxMark {
    char mark;
    Fx fx;
    uint8_t param;
};
constexpr std::array<FxMark, 4> FX_MARKS{{
    {'v', Fx::vibrato, 0x34},
    {'p', Fx::tone_porta, 0x06},
    {'<', Fx::slide_up, 0x10},
    {'>', Fx::slide_down, 0x01},
}};

// A row of a line: "E-5", "." (nothing), a mark from FX_MARKS after either ("A-5p",
// ".v") and "@n" for a volume ("A-3@8"). A slide's target keeps the sample playing.
Event parse_token(int instrument, std::string_view token) {
    Event e;
    size_t volume_at = token.find('@');
    if (volume_at != token.npos) {
        e.volume = std::stoi(std::string(token.substr(volume_at + 1)));
        token = token.substr(0, volume_at);
    }
    if (token[0] != '.') {
        e.note = parse_note(token);
        e.instrument = token.size() > 3 && token[3] == 'p' ? 0 : instrument;
        token = token.substr(3);
    } else {
        token = token.substr(1);
    }
    for (const FxMark& m : FX_MARKS)
        if (!token.empty() && token[0] == m.mark) e.fx = m.fx, e.param = m.param;
    if (e.fx == Fx::tone_porta && e.note == NONE) e.param = 0; // go on at the same speed
    return e;
}

using Bars = std::array<std::string_view, 4>; // one text a bar

// Sixteen tokens a bar, separated by spaces; a bar left empty is silent.
Track parse_line(int instrument, const Bars& bars) {
    Track track{};
    for (size_t bar = 0; bar < bars.size(); ++bar) {
        std::string_view text = bars[bar];
        size_t row = bar * BAR_ROWS;
        while (!text.empty()) {
            size_t end = std::min(text.find(' '), text.size());
            std::string_view token = text.substr(0, end);
            text.remove_prefix(std::min(end + 1, text.size()));
            if (token.empty()) continue;
            if (row >= (bar + 1) * BAR_ROWS) throw std::out_of_range("bar longer than 16 rows");
            track[row++] = parse_token(instrument, token);
        }
    }
    return track;
}

struct DrumKit {
    int kick, snare, hat;
};

// One character per row: k kick, s snare, r snare roll, h hat, H loud hat, "|" ignored.
Track drum_line(const DrumKit& kit, std::string_view text) {
    Track track{};
    int row = 0;
    for (char c : text) {
        if (c == '|' || c == ' ') continue;
        Event& e = track[size_t(row++)];
        if (c == '.') continue;
        e.note = parse_note("C-4");
        switch (c) {
        case 'k': e.instrument = kit.kick; break;
        case 's': e.instrument = kit.snare; break;
        case 'r': e.instrument = kit.snare, e.fx = Fx::retrigger, e.param = 0x03; break;
        case 'h': e.instrument = kit.hat; break;
        case 'H': e.instrument = kit.hat, e.volume = 44; break;
        default: throw std::invalid_argument(std::string("bad drum ") + c);
        }
    }
    return track;
}

struct Chord {
    int root; // 0 = C .. 11 = B
    bool minor;
};

// "A", "F#m": a root and whether the chord is minor.
Chord parse_chord(std::string_view name) {
    bool sharp = name.size() > 1 && name[1] == '#';
    return {parse_note(std::string(1, name[0]) + (sharp ? "#0" : "-0")), name.back() == 'm'};
}

using Progression = std::array<std::string_view, 4>; // one chord a bar

Chord bar_chord(const Progression& p, int bar) {
    return parse_chord(p[size_t(bar)]);
}

// The octave of `pitch_class` that lies in [low, low + 12): close voicings for free.
int voiced(int pitch_class, int low) {
    return low + ((pitch_class - low) % 12 + 12) % 12;
}

std::array<int, 3> chord_tones(const Chord& chord, int low) {
    return {voiced(chord.root, low), voiced(chord.root + (chord.minor ? 3 : 4), low),
            voiced(chord.root + 7, low)};
}

// Bass bars from a 16-character template per bar: R root, O octave, F fifth; upper case
// rings on, lower case is cut short; ">" fades what rings.
Track bass_line(int instrument, const Progression& chords, const Bars& bars) {
    Track track{};
    const int low = parse_note("E-2");
    for (int bar = 0; bar < 4; ++bar) {
        int root = voiced(bar_chord(chords, bar).root, low);
        for (int i = 0; i < BAR_ROWS; ++i) {
            char c = bars[size_t(bar)][size_t(i)];
            Event& e = track[size_t(bar * BAR_ROWS + i)];
            if (c == '>') e.fx = Fx::slide_down, e.param = 0x02;
            if (c == '.' || c == '>') continue;
            int offset = std::toupper(c) == 'O' ? 12 : std::toupper(c) == 'F' ? 7 : 0;
            e.note = root + offset;
            e.instrument = instrument;
            if (std::islower(c)) e.fx = Fx::note_cut, e.param = 0x03;
        }
    }
    return track;
}

// Chords on one channel, the tracker way: the root struck once a bar and the third and
// fifth added by arpeggio on every row.
Track arpeggio_chords(int instrument, const Progression& chords) {
    Track track{};
    for (int row = 0; row < ROWS; ++row) {
        Chord chord = bar_chord(chords, row / BAR_ROWS);
        Event& e = track[size_t(row)];
        if (row % BAR_ROWS == 0)
            e.note = voiced(chord.root, parse_note("F-3")), e.instrument = instrument;
        e.fx = Fx::arpeggio;
        e.param = chord.minor ? 0x37 : 0x47;
    }
    return track;
}

// One tone of each bar's chord held through the bar (tone 1 = third, 2 = fifth).
Track held_chord_tone(int instrument, const Progression& chords, size_t tone, int volume) {
    Track track{};
    for (int bar = 0; bar < 4; ++bar) {
        Event& e = track[size_t(bar * BAR_ROWS)];
        e.note = chord_tones(bar_chord(chords, bar), parse_note("F#3"))[tone];
        e.instrument = instrument;
        e.volume = volume;
    }
    return track;
}

// Broken chords in eighths, rising and falling, beats a little louder.
Track broken_chords(int instrument, const Progression& chords) {
    constexpr std::array<int, 8> FIGURE{0, 1, 2, 3, 2, 1, 2, 3};
    Track track{};
    for (int row = 0; row < ROWS; row += 2) {
        auto tones = chord_tones(bar_chord(chords, row / BAR_ROWS), parse_note("D-4"));
        std::sort(tones.begin(), tones.end());
        int step = FIGURE[size_t(row % BAR_ROWS / 2)];
        Event& e = track[size_t(row)];
        e.note = step == 3 ? tones[0] + 12 : tones[size_t(step)];
        e.instrument = instrument;
        e.volume = row % 4 == 0 ? 34 : 24;
    }
    return track;
}

// The lead again, `delay` rows later and quieter: a tape echo for free.
Track echo_of(const Track& lead, int delay, int volume) {
    Track echo{};
    for (int row = delay; row < ROWS; ++row) {
        echo[size_t(row)] = lead[size_t(row - delay)];
        if (echo[size_t(row)].note != NONE) echo[size_t(row)].volume = volume;
    }
    return echo;
}

void clear_bars(Track& track, int first_bar, int bars) {
    for (int row = first_bar * BAR_ROWS; row < (first_bar + bars) * BAR_ROWS; ++row)
        track[size_t(row)] = {};
}

void set_fx(Track& track, int row, Fx fx, uint8_t param) {
    track[size_t(row)].fx = fx;
    track[size_t(row)].param = param;
}

// --- The MOD: "Harbour Lights", A minor, four channels ------------------------------

enum ModInstrument { MOD_KICK = 1, MOD_SNARE, MOD_HAT, MOD_BASS, MOD_PAD, MOD_PLUCK };

// MOD samples are mono: none of these has a right channel.
std::vector<Voice> mod_voices() {
    return {kick(), snare(), hat(), bass(0.3), pad(false), pluck()};
}

constexpr Progression HARBOUR_VERSE{"Am", "F", "C", "G"};
constexpr Progression HARBOUR_BRIDGE{"Dm", "Am", "F", "E"};
constexpr Progression HARBOUR_ENDING{"F", "G", "Am", "Am"};

constexpr DrumKit MOD_KIT{MOD_KICK, MOD_SNARE, MOD_HAT};
constexpr Bars GROOVE_BASS{"R..r..o.R..r.Fo.", "R..r..o.R..r.Fo.", "R..r..o.R..r.Fo.",
                           "R..r..o.R..r.Fo."};

Pattern harbour_pattern(const Progression& chords, std::string_view drums, const Bars& bass,
                        const Bars& melody) {
    return {drum_line(MOD_KIT, drums), bass_line(MOD_BASS, chords, bass),
            arpeggio_chords(MOD_PAD, chords), parse_line(MOD_PLUCK, melody)};
}

std::vector<Pattern> harbour_lights() {
    Pattern intro = harbour_pattern(
        HARBOUR_VERSE, "................|................|h.h.h.h.h.h.h.hh|k...s...k.k.s.rr",
        {"................", "................", "R.......R.......", "R.......R...F..."}, {});
    // The melody channel swells a pad note in while the other channels gather.
    intro[3] = parse_line(MOD_PAD, {"A-3@8 . .< . .< . .< . .< . .< . .< . .< .", "",
                                    "G-3 . . . . . . . . . . . . . . .",
                                    ". . . . .> . .> . .> . .> . .> . .>"});

    Pattern verse = harbour_pattern(
        HARBOUR_VERSE, "k.h.s.h.k.khs.h.|k.h.s.h.k.h.s.h.|k.h.s.h.k.khs.h.|k.h.s.h.k.s.s.rr",
        GROOVE_BASS,
        {"E-5 . . . . . . . D-5 . C-5 . A-4 . . .", "C-5 . . . . . A-4 . C-5 . . . F-5 . . .",
         "E-5 . . . .v .v .v .v G-5 . . . E-5 . . .",
         "D-5 . . . .v .v .v .v B-4 . C-5 . D-5 . . ."});

    Pattern answer = harbour_pattern(
        HARBOUR_VERSE, "k.h.s.h.k.khs.h.|k.h.s.h.k.h.s.h.|k.h.s.h.k.khs.h.|k.h.s.h.k.s.srrr",
        GROOVE_BASS,
        {"E-5 . . . A-5p .p . . G-5 . E-5 . C-5 . . .", "C-5 . . . D-5 . C-5 . A-4 . . . C-5 . . .",
         "G-5 . . . .v .v E-5 . C-5 . . . E-5 . G-5 .",
         "B-5 . . . .v .v .v .v A-5 . G-5 . D-5 . . ."});

    Pattern bridge = harbour_pattern(
        HARBOUR_BRIDGE, "k...h...s...h...|k...h...s...h.k.|k...h...s...h...|k.h.s.h.k.s.srrr",
        {"R.......R...F...", "R.......R...F...", "R.......R...F...", "R.......R..rO.F."},
        {"F-5 . . . E-5 . D-5 . A-4 . . . .v .v D-5 .", "C-5 . . . .v .v .v .v E-5 . . . A-5 . . .",
         "A-5 . . . .v .v .v .v G-5 . F-5 . C-5 . . .",
         "B-4 . . . .v .v .v .v G#4 . . . B-4 . D-5 ."});

    Pattern ending = harbour_pattern(
        HARBOUR_ENDING, "k.h.s.h.k.khs.h.|k.h.s.h.k.h.s.h.|k...............|................",
        {"R..r..o.R..r.Fo.", "R..r..o.R..r.Fo.", "R...............", "..>.>.>.>.>.>.>."},
        {"A-5 . . . G-5 . . . F-5 . . . C-5 . . .", "D-5 . . . B-4 . . . D-5 . . . G-5 . . .",
         "E-5 . . . .v .v .v .v .v .v .v .v C-5 . . .", "A-4 . . . .> . .> . .> . .> . .> . .> ."});
    // The last bar lets the chord ring out as one fading note, and the song slows down.
    clear_bars(ending[2], 3, 1);
    ending[2][48] = {parse_note("A-3"), MOD_PAD};
    for (int row = 52; row < ROWS; row += 2)
        set_fx(ending[2], row, Fx::slide_down, 0x01);
    set_fx(ending[0], 24, Fx::speed, 7);
    set_fx(ending[0], 32, Fx::speed, 8);
    return {intro, verse, answer, bridge, ending};
}

// --- The S3M: "Paper Kites", D major, eight channels ---------------------------------

enum S3mInstrumentNumber {
    S3M_KICK = 1,
    S3M_SNARE,
    S3M_HAT,
    S3M_BASS,
    S3M_PAD,
    S3M_PLUCK,
    S3M_LEAD
};

// Which voices the S3M stores in 16 bits (the stereo ones keep both sides).
std::vector<Voice> s3m_voices() {
    return {kick(), snare(), stereo_hat(), bass(0.45), pad(true), pluck(), lead()};
}
constexpr std::array<bool, 7> S3M_16BIT_VOICES{false, false, false, false, true, true, true};

constexpr Progression KITES_VERSE{"D", "Bm", "G", "A"};
constexpr Progression KITES_BRIDGE{"Em", "F#m", "G", "A"};
constexpr Progression KITES_ENDING{"G", "A", "D", "D"};
constexpr DrumKit S3M_KIT{S3M_KICK, S3M_SNARE, S3M_HAT};

// Channels: 0 kick and snare, 1 hats, 2 bass, 3-4 pad (third and fifth), 5 broken
// chords, 6 lead, 7 its echo.
Pattern kites_pattern(const Progression& chords, std::string_view drums, std::string_view hats,
                      const Bars& bass, const Bars& lead) {
    Track lead_track = parse_line(S3M_LEAD, lead);
    return {drum_line(S3M_KIT, drums),
            drum_line(S3M_KIT, hats),
            bass_line(S3M_BASS, chords, bass),
            held_chord_tone(S3M_PAD, chords, 1, 22),
            held_chord_tone(S3M_PAD, chords, 2, 20),
            broken_chords(S3M_PLUCK, chords),
            lead_track,
            echo_of(lead_track, 3, 16)};
}

constexpr std::string_view KITES_DRUMS =
    "k...s...k.k.s...|k...s...k...s..k|k...s...k.k.s...|k...s...k.k.s.rr";
constexpr std::string_view KITES_HATS =
    "..h...h...h...h.|..h...h...h...hH|..h...h...h...h.|..h...h...h.h.H.";
constexpr Bars KITES_BASS{"R.....r.R..rO...", "R.....r.R..rO...", "R.....r.R..rO...",
                          "R.....r.R.F.O.f."};

std::vector<Pattern> paper_kites() {
    Pattern intro = kites_pattern(
        KITES_VERSE, "................|................|................|k.......k.k.s.rr",
        "................|................|h.h.h.h.h.h.h.h.|h.h.h.h.h.h.h.hh",
        {"................", "................", "R.......R.......", "R.......R.F....."}, {});
    for (size_t voice : {3u, 4u}) // the pad fades in under the broken chords
        for (int row = 0; row < BAR_ROWS; ++row)
            intro[voice][size_t(row)].volume = 4 + row * 18 / 15;

    Pattern verse = kites_pattern(KITES_VERSE, KITES_DRUMS, KITES_HATS, KITES_BASS,
                                  {"F#5 . . . .v .v E-5 . D-5 . . . A-4 . . .",
                                   "B-4 . . . D-5 . . . F#5 . . . E-5 . D-5 .",
                                   "D-5 . . . .v .v .v .v B-4 . . . G-4 . B-4 .",
                                   "C#5 . . . .v .v .v .v E-5 . . . A-5p .p .p ."});

    Pattern answer = kites_pattern(KITES_VERSE, KITES_DRUMS, KITES_HATS, KITES_BASS,
                                   {"A-5 . . . F#5 . . . D-5 . E-5 . F#5 . . .",
                                    "D-5 . . . B-4 . . . F#5 . . . .v .v E-5 .",
                                    "G-5 . . . F#5 . E-5 . D-5 . . . B-4 . D-5 .",
                                    "E-5 . . . .v .v .v .v C#5 . . . E-5 . A-4 ."});

    Pattern bridge = kites_pattern(
        KITES_BRIDGE, "k.......s.......|k.......s.....k.|k.......s.......|k...s...k.s.srrr",
        KITES_HATS,
        {"R.......R...F...", "R.......R...F...", "R.......R...F...", "R.......R..rO.F."},
        {"G-5 . . . F#5 . E-5 . B-4 . . . E-5 . . .", "A-5 . . . .v .v F#5 . C#5 . . . E-5 . F#5 .",
         "G-5 . . . .v .v .v .v D-5 . . . B-4 . D-5 .",
         "E-5 . . . C#5 . . . A-4 . . . C#5 . E-5 ."});

    Pattern ending = kites_pattern(
        KITES_ENDING, "k...s...k.k.s...|k...s...k...s...|k...............|................",
        "..h...h...h...h.|..h...h...h...h.|................|................",
        {"R.....r.R..rO...", "R.....r.R..rO...", "R...............", "..>.>.>.>.>.>.>."},
        {"D-5 . . . B-4 . . . G-4 . B-4 . D-5 . . .", "C#5 . . . E-5 . . . A-5 . . . G-5 . . .",
         "F#5 . . . .v .v .v .v .v .v .v .v E-5 . . .", "D-5 . . . .> . .> . .> . .> . .> . .> ."});
    // The broken chords stop for one last note, the pad rings on and fades, and the
    // tempo eases off.
    clear_bars(ending[5], 2, 2);
    ending[5][32] = {parse_note("D-5"), S3M_PLUCK, 30};
    for (size_t voice : {3u, 4u}) {
        ending[voice][48] = {};
        for (int row = 50; row < ROWS; row += 2)
            set_fx(ending[voice], row, Fx::slide_down, 0x02);
    }
    set_fx(ending[0], 24, Fx::tempo, 110);
    set_fx(ending[0], 32, Fx::tempo, 98);
    return {intro, verse, answer, bridge, ending};
}

// --- Writing the MOD ----------------------------------------------------------------

std::vector<int8_t> to_signed_bytes(const Wave& wave) {
    std::vector<int8_t> bytes;
    for (double x : wave)
        bytes.push_back(int8_t(std::clamp(std::lround(x * 127), -128L, 127L)));
    if (bytes.size() % 2) bytes.push_back(0);
    return bytes;
}

// Semitones a MOD note must be raised so a voice sounds at its written pitch.
int mod_transpose(const Voice& voice) {
    return int(std::lround(12 * std::log2(voice.c4_rate / AMIGA_C4_RATE)));
}

// MOD has one effect column: a volume goes in it only when the cell has no other effect.
ModCell mod_cell(const Event& e, int transpose) {
    ModCell cell;
    cell.sample = uint8_t(e.instrument);
    if (e.note != NONE) cell.period = mod_period(note_name(e.note + transpose));
    switch (e.fx) {
    case Fx::none:
        if (e.volume != NONE) cell.effect = 0xC, cell.param = uint8_t(e.volume);
        break;
    case Fx::arpeggio: cell.effect = 0x0, cell.param = e.param; break;
    case Fx::tone_porta: cell.effect = 0x3, cell.param = e.param; break;
    case Fx::vibrato: cell.effect = 0x4, cell.param = e.param; break;
    case Fx::slide_up:
    case Fx::slide_down: cell.effect = 0xA, cell.param = e.param; break;
    case Fx::note_cut: cell.effect = 0xE, cell.param = uint8_t(0xC0 | e.param); break;
    case Fx::retrigger: cell.effect = 0xE, cell.param = uint8_t(0x90 | e.param); break;
    case Fx::speed:
    case Fx::tempo: cell.effect = 0xF, cell.param = e.param; break;
    }
    return cell;
}

ModuleBytes write_harbour_lights() {
    std::vector<Voice> voices = mod_voices();
    ModSong song;
    song.title = "Harbour Lights";
    // Every sample leads with one silent word, as trackers write MOD samples: the sound
    // and its loop start one word in, and the loop stays whole.
    for (const Voice& v : voices) {
        ModSample s{.name = v.name, .volume = v.volume, .data = {0, 0}};
        std::vector<int8_t> sound = to_signed_bytes(v.left);
        s.data.insert(s.data.end(), sound.begin(), sound.end());
        if (v.loop_end != 0) {
            s.loop_start_words = uint16_t(1 + v.loop_start / 2);
            s.loop_length_words = uint16_t((v.loop_end - v.loop_start) / 2);
        }
        song.samples.push_back(s);
    }
    // A note without a sample (a slide's target) is transposed for the voice that the
    // channel plays, which carries over from pattern to pattern in playing order.
    std::vector<Pattern> patterns = harbour_lights();
    std::array<int, 4> transpose{};
    for (uint16_t p = 0; p < patterns.size(); ++p)
        for (uint8_t c = 0; c < patterns[p].size(); ++c)
            for (uint8_t r = 0; r < ROWS; ++r) {
                const Event& e = patterns[p][c][r];
                if (e.instrument != 0)
                    transpose[c] = mod_transpose(voices[size_t(e.instrument - 1)]);
                ModCell cell = mod_cell(e, transpose[c]);
                if (cell.sample || cell.period || cell.effect || cell.param)
                    song.set_cell(p, r, c, cell);
            }
    song.orders = {0, 1, 2, 3, 2, 4};
    return build_mod(song);
}

// --- Writing the S3M ----------------------------------------------------------------

// Unsigned data, as the header's sample format says: 8-bit bytes or 16-bit words.
std::vector<uint8_t> to_unsigned(const Wave& wave, bool sixteen_bit) {
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> words;
    for (double x : wave) {
        if (sixteen_bit)
            words.push_back(uint16_t(std::clamp(std::lround(x * 32767), -32768L, 32767L) + 32768));
        else
            bytes.push_back(uint8_t(std::clamp(std::lround(x * 127), -128L, 127L) + 128));
    }
    return sixteen_bit ? s3m_words(words) : bytes;
}

S3mInstrument s3m_instrument(const Voice& v, bool sixteen_bit) {
    uint32_t point_bytes = sixteen_bit ? 2 : 1; // lengths count the bytes of one channel
    S3mInstrument ins;
    ins.file_name = v.name.substr(0, 12);
    ins.name = v.name;
    ins.volume = v.volume;
    ins.c2spd = uint32_t(std::lround(v.c4_rate));
    ins.data = to_unsigned(v.left, sixteen_bit);
    if (!v.right.empty()) ins.right = to_unsigned(v.right, sixteen_bit), ins.flags |= S3M_STEREO;
    if (sixteen_bit) ins.flags |= S3M_16BIT;
    if (v.loop_end != 0) {
        ins.flags |= S3M_LOOP;
        ins.loop_begin = uint32_t(v.loop_start) * point_bytes;
        ins.loop_end = uint32_t(v.loop_end) * point_bytes;
    }
    return ins;
}

S3mCell s3m_cell(const Event& e, uint8_t channel) {
    S3mCell cell{
        .channel = channel, .note = NONE, .instrument = uint8_t(e.instrument), .volume = e.volume};
    if (e.note != NONE) cell.note = (e.note / 12) << 4 | e.note % 12;
    switch (e.fx) {
    case Fx::none: break;
    case Fx::arpeggio: cell.command = 'J', cell.param = e.param; break;
    case Fx::tone_porta: cell.command = 'G', cell.param = e.param; break;
    case Fx::vibrato: cell.command = 'H', cell.param = e.param; break;
    case Fx::slide_up:
    case Fx::slide_down: cell.command = 'D', cell.param = e.param; break;
    case Fx::note_cut: cell.command = 'S', cell.param = uint8_t(0xC0 | e.param); break;
    case Fx::retrigger: cell.command = 'Q', cell.param = e.param; break;
    case Fx::speed: cell.command = 'A', cell.param = e.param; break;
    case Fx::tempo: cell.command = 'T', cell.param = e.param; break;
    }
    return cell;
}

bool is_empty(const Event& e) {
    return e.note == NONE && e.instrument == 0 && e.volume == NONE && e.fx == Fx::none;
}

ModuleBytes write_paper_kites() {
    std::vector<Voice> voices = s3m_voices();
    S3mSong song{
        .title = "Paper Kites", .initial_speed = 6, .initial_tempo = 120, .master_volume = 0xB0};
    song.channel_settings = s3m_channel_settings(8);
    for (size_t i = 0; i < voices.size(); ++i)
        song.instruments.push_back(s3m_instrument(voices[i], S3M_16BIT_VOICES[i]));
    for (const Pattern& pattern : paper_kites()) {
        S3mPattern packed;
        for (uint8_t c = 0; c < pattern.size(); ++c)
            for (int r = 0; r < ROWS; ++r)
                if (!is_empty(pattern[c][size_t(r)]))
                    packed.rows[size_t(r)].push_back(s3m_cell(pattern[c][size_t(r)], c));
        song.patterns.push_back(packed);
    }
    song.orders = {0, 1, 2, 3, 2, 4};
    return build_s3m(song);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo_songs OUTPUT_FOLDER\n");
        return 2;
    }
    try {
        std::filesystem::path folder = argv[1];
        write_module_file(folder / "quavelle-demo.mod", write_harbour_lights());
        write_module_file(folder / "quavelle-demo.s3m", write_paper_kites());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_demo_songs: %s\n", e.what());
        return 1;
    }
    return 0;
}
