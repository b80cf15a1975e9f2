// The DAC's analog output stage: DC levels that make the program's ramp steps join,
// volume in eight steps, the coupling's corner, and click-free output over a whole
// session of the program's own byte stream (start-up and exit ramps from its ramp
// tables, music, pause, resume, song end).
//
// Click measure: the largest difference between two consecutive output samples (at the
// DAC's rate, 21,960 Hz). Around every transition it must not exceed the largest one of
// the music in the same session, a gentle music whose largest step is about 8 DAC
// levels. One unit of a ramp moves the output by (stage volume) / 896 of full scale:
// start-up and exit reach 0.11 to 0.25 of the music's largest step, and 0.5 on variant b
// at volume 1 (whose first stage runs at volume 4); a song's end 0.13; a pause 0.003.
// Without the start or exit ramp the same measure finds 26 to 117 times the music's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "output/dac_driver.h"
#include "platform/analog_model.h"

namespace {

constexpr uint16_t DIVISOR = 163;    // 21,960 Hz
constexpr std::size_t PER_DELAY = 4; // one ramp unit lasts dac_delay, 200 us
constexpr std::size_t SAMPLES_PER_SECOND = 21960;
constexpr std::size_t MUSIC_SAMPLES = SAMPLES_PER_SECOND;

const RampTable& table_for(DacVariant variant) {
    return variant == DacVariant::b ? ramp_table_b : ramp_table_a;
}

uint8_t volume_of(const RampStep& step) {
    return uint8_t(step.volume_byte >> 5);
}

TEST(AnalogModel, EveryRampStepJoinsThePreviousOneFromSilenceToMid) {
    for (DacVariant variant : {DacVariant::a, DacVariant::b}) {
        const int32_t silent = analog_level(variant, 0, 0);
        for (uint8_t volume = 0; volume < DAC_VOLUME_LEVELS; ++volume) {
            const RampList& list = table_for(variant)[volume];
            int32_t previous = silent;
            for (uint8_t i = 0; i < list.count; ++i) {
                const RampStep& step = list.steps[i];
                EXPECT_EQ(analog_level(variant, step.start, volume_of(step)), previous)
                    << "variant " << int(variant) << " volume " << int(volume) << " step "
                    << int(i);
                previous = analog_level(variant, step.end, volume_of(step));
            }
            EXPECT_EQ(previous, analog_level(variant, DAC_MID_LEVEL, volume));
        }
    }
}

std::vector<float> run(AnalogModel& model, const std::vector<uint8_t>& bytes, uint8_t volume) {
    std::vector<float> out(bytes.size());
    analog_model_run(model, bytes.data(), bytes.size(), DIVISOR, volume, out.data());
    return out;
}

TEST(AnalogModel, VolumeScalesTheSwingInEightSteps) {
    for (uint8_t volume = 0; volume < DAC_VOLUME_LEVELS; ++volume) {
        AnalogModel model;
        analog_model_reset(model, DacVariant::a);
        std::vector<uint8_t> square;
        for (int i = 0; i < 20000; ++i)
            square.push_back((i / 10) % 2 ? 0xFF : 0x00);
        std::vector<float> out = run(model, square, volume);
        auto [low, high] = std::minmax_element(out.end() - 1000, out.end());
        float swing = 255.0f * volume / 896.0f; // the coupling's droop adds under 1%
        EXPECT_NEAR(*high - *low, swing, 0.01f * swing + 1e-6f) << int(volume);
    }
}

TEST(AnalogModel, CouplingTakesAHeldLevelAwayWithAFewHertzCorner) {
    AnalogModel model;
    analog_model_reset(model, DacVariant::a);
    std::vector<float> out = run(model, std::vector<uint8_t>(SAMPLES_PER_SECOND, 0x80), 7);
    float jump = analog_level(DacVariant::a, 0x80, 7) / ANALOG_FULL_SCALE;
    std::size_t time_constant =
        std::size_t(SAMPLES_PER_SECOND / (2 * 3.14159 * ANALOG_COUPLING_HZ));
    EXPECT_NEAR(out[0], jump, 0.01f);
    EXPECT_NEAR(out[time_constant] / out[0], std::exp(-1.0f), 0.01f);
    EXPECT_LT(std::fabs(out.back()), 1e-3f);
}

// The DAC's output as the program drives it: one (byte, volume) per DAC sample.
class Session {
  public:
    void hold(uint8_t level, uint8_t volume, std::size_t samples) {
        level_ = level;
        volume_ = volume;
        bytes_.insert(bytes_.end(), samples, level);
        volumes_.insert(volumes_.end(), samples, volume);
    }

    // dac_ramp_up and dac_ramp_down: each level written is held for one dac_delay.
    void ramp_up(DacVariant variant, uint8_t volume) {
        const RampList& list = table_for(variant)[volume];
        for (uint8_t i = 0; i < list.count; ++i)
            walk(volume_of(list.steps[i]), list.steps[i].start, list.steps[i].end);
    }
    void ramp_down(DacVariant variant, uint8_t volume) {
        const RampList& list = table_for(variant)[volume];
        for (int i = list.count - 1; i >= 0; --i) {
            uint8_t from = i == list.count - 1 ? level_ : list.steps[i].end;
            walk(volume_of(list.steps[i]), from, list.steps[i].start);
        }
    }

    // Mixed song bytes: three partials over notes that glide from one to the next, so
    // that the music's own largest step is a modest one and the measure a strict one.
    void music(std::size_t samples) {
        for (std::size_t i = 0; i < samples; ++i, ++music_time_) {
            double t = double(music_time_) / SAMPLES_PER_SECOND;
            double f = 220.0 + 110.0 * std::sin(2 * M_PI * 0.5 * t);
            phase_ += 2 * M_PI * f / SAMPLES_PER_SECOND;
            double envelope = 0.7 + 0.3 * std::cos(2 * M_PI * 4 * t);
            double s =
                30 * std::sin(phase_) + 20 * std::sin(1.5 * phase_) + 10 * std::sin(2 * phase_);
            hold(uint8_t(std::lround(128 + envelope * s)), volume_, 1);
        }
        music_ranges_.push_back({bytes_.size() - samples, bytes_.size()});
    }

    // The fill's ramp_to_mid: runs of 16 bytes, one level apart.
    void ramp_to_mid() {
        while (level_ != DAC_MID_LEVEL) {
            hold(level_, volume_, 16);
            level_ = uint8_t(level_ < DAC_MID_LEVEL ? level_ + 1 : level_ - 1);
        }
    }

    void mark() { marks_.push_back(bytes_.size()); }

    std::vector<float> play(DacVariant variant) const {
        AnalogModel model;
        analog_model_reset(model, variant);
        std::vector<float> out(bytes_.size());
        for (std::size_t i = 0; i < bytes_.size(); ++i)
            analog_model_run(model, &bytes_[i], 1, DIVISOR, volumes_[i], &out[i]);
        return out;
    }

    std::size_t size() const { return bytes_.size(); }
    const std::vector<std::size_t>& marks() const { return marks_; }
    const std::vector<std::pair<std::size_t, std::size_t>>& music_ranges() const {
        return music_ranges_;
    }
    uint8_t level() const { return level_; }

  private:
    void walk(uint8_t volume, uint8_t from, uint8_t to) {
        hold(from, volume, PER_DELAY);
        while (from != to) {
            from = uint8_t(from < to ? from + 1 : from - 1);
            hold(from, volume, PER_DELAY);
        }
    }

    std::vector<uint8_t> bytes_;
    std::vector<uint8_t> volumes_;
    std::vector<std::size_t> marks_;
    std::vector<std::pair<std::size_t, std::size_t>> music_ranges_;
    uint8_t level_ = 0;
    uint8_t volume_ = 0;
    std::size_t music_time_ = 0;
    double phase_ = 0.0;
};

float largest_step(const std::vector<float>& out, std::size_t from, std::size_t to) {
    float largest = 0.0f;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < std::min(to, out.size()); ++i)
        largest = std::max(largest, std::fabs(out[i] - out[i - 1]));
    return largest;
}

enum class Start { ramp, jump };
enum class Stop { ramp, cut };

// Power-on, start-up ramp, rest, song, pause, resume, song end, rest, exit ramp, and the
// output left to settle. Marks: the start of each transition and of what follows it.
Session whole_session(DacVariant variant, uint8_t volume, Start start, Stop stop) {
    Session s;
    s.hold(0, 0, 2000); // power-on: level 0, volume 0
    s.mark();
    if (start == Start::ramp) s.ramp_up(variant, volume);
    s.hold(DAC_MID_LEVEL, volume, SAMPLES_PER_SECOND / 2);
    s.mark();
    s.music(MUSIC_SAMPLES); // the song's first buffer starts with sound at rest
    s.mark();
    s.hold(s.level(), volume, SAMPLES_PER_SECOND / 2); // paused: the DMA holds still
    s.mark();
    s.music(MUSIC_SAMPLES + 20); // resumed where it stopped; it ends on a loud byte
    EXPECT_GT(std::abs(int(s.level()) - DAC_MID_LEVEL), 32);
    s.mark();
    s.ramp_to_mid(); // the song's end, then its silent buffer and rest
    s.hold(DAC_MID_LEVEL, volume, SAMPLES_PER_SECOND / 2);
    s.mark();
    if (stop == Stop::ramp)
        s.ramp_down(variant, volume);
    else
        s.hold(DAC_MID_LEVEL, 0, 1);          // volume off at the mid level
    s.hold(s.level(), 0, SAMPLES_PER_SECOND); // after exit the stage settles
    s.mark();
    return s;
}

const char* const TRANSITIONS[] = {"start-up", "song start", "pause",
                                   "resume",   "song end",   "shutdown"};

// The largest step around each transition, and the music's.
struct Steps {
    std::vector<float> transitions;
    float music = 0.0f;
};

Steps measure(const Session& s, DacVariant variant) {
    std::vector<float> out = s.play(variant);
    Steps steps;
    for (auto [from, to] : s.music_ranges())
        steps.music = std::max(steps.music, largest_step(out, from + 1, to));
    // From a little before a transition's mark to the next mark; into music only a little.
    constexpr std::size_t MARGIN = 64;
    const std::vector<std::size_t>& m = s.marks();
    for (std::size_t t = 0; t + 1 < m.size(); ++t) {
        bool music_before = t == 2 || t == 4;
        bool music_after = t == 1 || t == 3;
        std::size_t from = m[t] - (music_before ? 0 : MARGIN);
        std::size_t to = music_after ? m[t] + MARGIN : m[t + 1];
        steps.transitions.push_back(largest_step(out, from, to));
    }
    return steps;
}

TEST(AnalogModel, TheProgramsRampsKeepEveryTransitionBelowTheMusicsOwnSteps) {
    for (DacVariant variant : {DacVariant::a, DacVariant::b}) {
        for (uint8_t volume = 1; volume < DAC_VOLUME_LEVELS; ++volume) {
            Steps steps = measure(whole_session(variant, volume, Start::ramp, Stop::ramp), variant);
            for (std::size_t t = 0; t < steps.transitions.size(); ++t)
                EXPECT_LE(steps.transitions[t], steps.music)
                    << TRANSITIONS[t] << ", variant " << int(variant) << ", volume " << int(volume);
        }
    }
}

TEST(AnalogModel, AStartOrExitWithoutTheRampIsAClick) {
    struct Case {
        DacVariant variant;
        uint8_t volume;
        Start start;
        Stop stop;
        std::size_t transition;
    };
    const Case cases[] = {
        {DacVariant::a, 7, Start::jump, Stop::ramp, 0},
        {DacVariant::a, 7, Start::ramp, Stop::cut, 5},
        {DacVariant::b, 1, Start::jump, Stop::ramp, 0},
        {DacVariant::b, 3, Start::ramp, Stop::cut, 5},
    };
    for (const Case& c : cases) {
        Steps steps = measure(whole_session(c.variant, c.volume, c.start, c.stop), c.variant);
        EXPECT_GT(steps.transitions[c.transition], 4 * steps.music)
            << TRANSITIONS[c.transition] << ", variant " << int(c.variant);
    }
}

TEST(AnalogModel, VolumeZeroStaysSilentThroughout) {
    for (DacVariant variant : {DacVariant::a, DacVariant::b}) {
        Session s = whole_session(variant, 0, Start::ramp, Stop::ramp);
        std::vector<float> out = s.play(variant);
        EXPECT_EQ(largest_step(out, 0, out.size()), 0.0f);
    }
}

} // namespace
