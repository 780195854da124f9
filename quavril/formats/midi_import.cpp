// MUS songs made from standard MIDI files: the file read (midi_read.h), its notes placed
// (midi_notes.h), and here the score written, cut at a bar line when it is too long, with what
// the user is told of it.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "midi.h"
#include "midi_notes.h"
#include "midi_read.h"
#include "mus.h"

namespace quavril {

namespace {

constexpr std::size_t max_score = 65535;         // bytes: the score length is a 16-bit number
constexpr std::uint64_t kept_silence = 10 * 140; // MUS ticks of rest after the last note

// The score being written: events, each followed by the delay to the next where there is one.
class Score {
  public:
    void at(std::uint64_t tick) {
        if (tick > now_) {
            pending_ += tick - now_;
            now_ = tick;
        }
    }
    void event(int type, int channel, std::initializer_list<int> data) {
        if (pending_ > 0) {
            // A score cannot begin with a delay: a release of a note that never played carries it.
            if (last_ == std::string::npos) put(release_note, 0, {0});
            bytes_[last_] |= 0x80;
            put_varlen(bytes_, pending_);
            pending_ = 0;
        }
        put(type, channel, data);
    }
    const Bytes &bytes() const { return bytes_; }

  private:
    void put(int type, int channel, std::initializer_list<int> data) {
        last_ = bytes_.size();
        bytes_.push_back(static_cast<std::uint8_t>(type << 4 | channel));
        for (int d : data)
            bytes_.push_back(static_cast<std::uint8_t>(d));
    }
    Bytes bytes_;
    std::uint64_t now_ = 0, pending_ = 0;
    std::size_t last_ = std::string::npos;
};

// The song file of the events before end (a bar line, where it is cut), with the score end at
// end; what still sounds there is released there.
Bytes write_song(const std::vector<Out> &outs, std::uint64_t end, bool cut) {
    Score score;
    int volume[16], sounding[16][128] = {};
    bool used[16] = {}, chosen[16] = {}, program_used[128] = {}, drum_used[128] = {};
    for (int &v : volume)
        v = 127; // as the export starts each channel
    for (const Out &o : outs) {
        if (cut && o.tick >= end) break;
        score.at(o.tick);
        switch (o.type) {
        case play_note:
            if (o.b != volume[o.channel])
                score.event(play_note, o.channel, {0x80 | o.a, o.b});
            else
                score.event(play_note, o.channel, {o.a});
            volume[o.channel] = o.b;
            sounding[o.channel][o.a]++;
            used[o.channel] = true;
            if (o.channel == 15) drum_used[o.a] = true;
            if (o.channel != 15 && !chosen[o.channel]) program_used[0] = true; // the default
            break;
        case release_note:
            score.event(release_note, o.channel, {o.a});
            sounding[o.channel][o.a]--;
            break;
        case controller:
            score.event(controller, o.channel, {o.a, o.b});
            if (o.a == 0) chosen[o.channel] = true;
            if (o.a == 0 && o.channel != 15) program_used[o.b] = true;
            break;
        default: score.event(o.type, o.channel, {o.a}); break;
        }
    }
    // Nothing may sound on past the score end: the game plays the song again from its start.
    score.at(end);
    for (int c = 0; c < 16; c++)
        for (int k = 0; k < 128; k++)
            for (int n = 0; n < sounding[c][k]; n++)
                score.event(release_note, c, {k});
    score.event(score_end, 0, {});

    std::vector<unsigned> instruments;
    for (unsigned p = 0; p < 128; p++)
        if (program_used[p]) instruments.push_back(p);
    for (unsigned n = 0; n < 128; n++)
        if (drum_used[n]) instruments.push_back(100 + n); // percussion: 100 and its note
    unsigned primary = 0, secondary = 0;
    for (int c = 0; c < 15; c++)
        if (used[c]) (c < 9 ? primary : secondary)++;
    return mus_song(score.bytes(), primary, secondary, instruments);
}

std::size_t score_size(const Bytes &song) {
    return song.size() - get16(song, 6);
}

// The tracks after the nth that a file cut short leaves out, " (track 3 is missing)".
std::string missing_after(int n, int tracks) {
    if (n + 1 == tracks) return " (track " + std::to_string(n + 1) + " is missing)";
    if (n + 1 < tracks)
        return " (tracks " + std::to_string(n + 1) + " to " + std::to_string(tracks) +
               " are missing)";
    return "";
}

// Which tracks a file cut short ends inside or after and leaves out, and how long the song
// lasts; empty for a whole file.
std::string cut_short(const Song &song, std::uint64_t length) {
    if (song.whole_tracks)
        return "the file ends after track " + std::to_string(song.whole_tracks) + " of " +
               std::to_string(song.tracks) + missing_after(song.whole_tracks, song.tracks) +
               "; the song lasts " + minutes_seconds(length);
    if (!song.cut_track) return "";
    return "the file ends inside track " + std::to_string(song.cut_track) + " of " +
           std::to_string(song.tracks) + missing_after(song.cut_track, song.tracks) + ": track " +
           std::to_string(song.cut_track) + " stops at " +
           minutes_seconds(song.clock.mus(song.track_stops)) + "; the song lasts " +
           minutes_seconds(length);
}

} // namespace

bool midi_to_mus(const Bytes &midi, bool cut, Bytes &song, std::vector<std::string> &notes,
                 std::string &why, MidiCut *made) {
    Song read;
    if (!read_song(midi, read, why)) return false;
    std::vector<std::string> told; // after the note on a file cut short, which names the length
    std::vector<Out> outs = score_events(read, told);
    std::uint64_t end = read.clock.mus(read.end_tick);
    if (!outs.empty()) end = std::max(end, outs.back().tick);
    auto tell = [&](std::uint64_t length) {
        notes.insert(notes.end(), read.notes.begin(), read.notes.end());
        if (std::string short_by = cut_short(read, length); !short_by.empty())
            notes.push_back(short_by);
        notes.insert(notes.end(), told.begin(), told.end());
    };

    // Silence after the last note: a rest of up to ten seconds belongs to the song (the rest
    // before the game plays it again); longer, the score ends at the bar line after the next.
    Bars bars(read.events, read.clock.quarter());
    bool trimmed = false;
    if (std::uint64_t last; last_note(read, last)) {
        std::uint64_t rest_end = read.clock.mus(bars.line(bars.count(last) + 1));
        if (end - read.clock.mus(last) > kept_silence && end > rest_end) {
            told.push_back("the last " + minutes_seconds(end - read.clock.mus(last)) +
                           " are silence after the last note; the song ends at " +
                           minutes_seconds(rest_end));
            end = rest_end;
            trimmed = true;
        }
    }
    song = write_song(outs, end, trimmed);
    if (score_size(song) <= max_score) {
        tell(end);
        return true;
    }

    // Too long: the last bar line at which the song, cut there, fits.
    std::uint64_t lo = 0, hi = bars.count(read.end_tick);
    while (lo + 1 < hi) {
        std::uint64_t mid = lo + (hi - lo) / 2;
        if (score_size(write_song(outs, read.clock.mus(bars.line(mid)), true)) <= max_score)
            lo = mid;
        else
            hi = mid;
    }
    std::uint64_t kept = read.clock.mus(bars.line(lo));
    if (lo == 0) {
        why = "the song lasts " + minutes_seconds(end) +
              " and not even its first bar fits in a MUS score";
        return false;
    }
    if (!cut) {
        why = "the song lasts " + minutes_seconds(end) + " and a MUS score holds its first " +
              minutes_seconds(kept) + "; --cut keeps those";
        return false;
    }
    song = write_song(outs, kept, true);
    if (trimmed) told.pop_back(); // the cut comes before the silence
    told.push_back("cut to the first " + minutes_seconds(kept) + " of " + minutes_seconds(end) +
                   ", " + std::to_string(lo) + " bars");
    tell(kept);
    if (made) *made = {true, kept, end};
    return true;
}

} // namespace quavril
