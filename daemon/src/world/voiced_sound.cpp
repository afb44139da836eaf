#include "world/voiced_sound.h"

#include <cmath>

namespace standin {

namespace {

constexpr double kSyllableSeconds = 0.22;
constexpr int kHarmonics = 12;
constexpr double kPeak = 0.3;  // of full scale: loud enough to hear, far from clipping

// Two resonances, like the first formants of a vowel; moving them per syllable changes the
// vowel.
double formant_gain(double frequency, double first, double second) {
    auto bump = [frequency](double centre, double width) {
        const double d = (frequency - centre) / width;
        return 1.0 / (1.0 + d * d);
    };
    return bump(first, 180) + 0.6 * bump(second, 300);
}

}  // namespace

std::vector<int16_t> voiced_sound(size_t count, uint64_t seed) {
    std::vector<int16_t> out(count);
    const double shift = static_cast<double>(seed % 7) * 0.9;
    double phase = 0;
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / kReplyRate;
        const double pitch =
            165 + 35 * std::sin(2 * M_PI * 0.45 * t + shift) + 10 * std::sin(2 * M_PI * 2.1 * t);
        phase += 2 * M_PI * pitch / kReplyRate;
        const auto syllable = static_cast<int>(t / kSyllableSeconds);
        const double into = std::fmod(t, kSyllableSeconds) / kSyllableSeconds;
        // Every fifth syllable is a short pause, as between words.
        const double envelope =
            (syllable + static_cast<int>(seed)) % 5 == 4 ? 0.0 : std::pow(std::sin(M_PI * into), 2);
        const double first = 450 + 250 * std::sin(1.7 * syllable + shift);
        const double second = 1400 + 500 * std::cos(2.3 * syllable + shift);
        double v = 0;
        double norm = 0;
        for (int h = 1; h <= kHarmonics; ++h) {
            const double gain = formant_gain(pitch * h, first, second) / h;
            v += gain * std::sin(h * phase);
            norm += gain;
        }
        out[i] = static_cast<int16_t>(std::lround(envelope * kPeak * 32767 * v / norm));
    }
    return out;
}

}  // namespace standin
