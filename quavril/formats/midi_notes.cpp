#include "midi_notes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "midi.h"
#include "mus.h"

namespace quavril {

namespace {

constexpr int wheel_range = 200; // cents each way of the MUS pitch wheel, as exported

// MIDI channels 0 to 8 and 10 to 15 on MUS channels 0 to 14; MIDI 9, percussion, on MUS 15.
int mus_channel(int midi) {
    return midi == 9 ? 15 : midi < 9 ? midi : midi - 1;
}

int midi_to_mus_controller(int midi) {
    for (int i = 1; i < 10; i++)
        if (mus_to_midi_controller[i] == midi) return i;
    return -1;
}

int midi_to_mus_system_event(int midi) {
    for (int i = 0; i < 5; i++)
        if (mus_to_midi_channel_mode[i] == midi) return 10 + i;
    return -1;
}
// The MUS channel of each port's MIDI channel: the first port's as the export maps them, the
// melodic channels of other ports on the MUS channels the first one leaves free, in the order
// they are first used; percussion of every port on channel 15. A part with no free channel
// shares one: with a part of the same instrument where there is one, else the least used.
class Channels {
  public:
    Channels(const std::vector<Timed> &events, std::vector<std::string> &notes) {
        std::vector<std::pair<int, int>> order; // (port, channel) as first used
        bool seen[128][16] = {};
        int program[128][16], first_port = 128;
        long count[128][16] = {};
        for (auto &port : program)
            for (int &p : port)
                p = -1;
        for (const Timed &e : events) {
            if (e.status == 0xFF) continue;
            int c = e.status & 15;
            if (!seen[e.port][c]) order.push_back({e.port, c});
            seen[e.port][c] = true;
            first_port = std::min(first_port, e.port);
            if ((e.status & 0xF0) == 0xC0 && program[e.port][c] < 0) program[e.port][c] = e.a;
            if ((e.status & 0xF0) == 0x90 && e.b > 0) count[e.port][c]++;
        }
        struct Part {
            int port = -1, channel = 0, program = 0;
            long notes = 0;
        } on[15]; // what plays on each MUS channel
        for (auto [port, c] : order)
            if (port == first_port && c != 9)
                on[mus_channel(c)] = {port, c, std::max(program[port][c], 0), count[port][c]};
        for (auto [port, c] : order) {
            int mus = mus_channel(c), instrument = std::max(program[port][c], 0);
            if (port != first_port && c != 9) {
                int free = 0;
                while (free < 15 && on[free].port >= 0)
                    free++;
                if (free < 15) {
                    mus = free;
                    on[mus] = {port, c, instrument, count[port][c]};
                } else {
                    mus = shared(on, instrument);
                    if (count[port][c] > 0) // a part without notes shares without a word
                        notes.push_back(
                            "no MUS channel is free for channel " + std::to_string(c + 1) +
                            " of port " + std::to_string(port + 1) +
                            ": it shares one with channel " + std::to_string(on[mus].channel + 1) +
                            " of port " + std::to_string(on[mus].port + 1) +
                            (on[mus].program == instrument ? ", which plays the same instrument"
                                                           : ", and plays that part's instrument"));
                    on[mus].notes += count[port][c];
                }
            }
            map_[port][c] = static_cast<std::uint8_t>(mus);
        }
    }
    int of(const Timed &e) const { return map_[e.port][e.status & 15]; }

  private:
    // The channel a part with no channel of its own shares: one of its instrument, else the
    // one with the fewest notes.
    template <typename Part> static int shared(const Part (&on)[15], int instrument) {
        int best = 0;
        for (int m = 0; m < 15; m++)
            if (on[m].program == instrument) return m;
        for (int m = 1; m < 15; m++)
            if (on[m].notes < on[best].notes) best = m;
        return best;
    }

    std::uint8_t map_[128][16] = {};
};

// A MIDI channel's registered parameter as set so far: the pitch-bend range is RPN 0.
struct Rpn {
    int msb = 127, lsb = 127; // 127, 127: none selected
    int range = wheel_range;  // cents each way
    bool warned = false;
};

constexpr std::size_t no_release = ~std::size_t{0};

// A note of the score: its play and its release among the events, and its start and end in
// the file's own ticks.
struct Note {
    std::size_t play, release = no_release;
    std::uint64_t file_start = 0, file_end = 0;
};

// The strikes of one key on one channel as the engines can play them, every strike heard:
// - two strikes that begin in one tick before either ends are one play, the louder, as long as
//   the longer;
// - a strike shorter than a tick whose key is struck again in that tick (a flam, a fast roll)
//   keeps its tick, and the next strike moves to the next tick, and so on along the roll (a
//   play and its release in one tick are silent on FM); a note of no length at all, which is
//   how a MUS song's play and release in one tick come out of the MIDI export, stays so;
// - a release while another strike of the key still sounds past it moves to where the last of
//   them ends, since a release ends every sounding note of its key; releases that then fall
//   together are one.
void one_key(std::vector<Out> &outs, std::vector<Note> &key) {
    auto start = [&](const Note &n) -> std::uint64_t & { return outs[n.play].tick; };
    auto end = [&](const Note &n) -> std::uint64_t & { return outs[n.release].tick; };
    auto drop = [&](Note &n) {
        outs[n.play].dropped = true;
        if (n.release != no_release) outs[n.release].dropped = true;
    };
    std::vector<Note *> strikes;
    for (Note &n : key) {
        if (n.release == no_release) continue; // still sounding at the end: released there
        Note *last = strikes.empty() ? nullptr : strikes.back();
        if (last && start(*last) == start(n) && n.file_start < last->file_end) {
            outs[last->play].b = std::max(outs[last->play].b, outs[n.play].b);
            end(*last) = std::max(end(*last), end(n));
            last->file_end = std::max(last->file_end, n.file_end);
            drop(n);
            continue;
        }
        strikes.push_back(&n);
    }
    for (std::size_t i = 0; i + 1 < strikes.size(); i++) {
        Note &n = *strikes[i], &next = *strikes[i + 1];
        if (n.file_end > next.file_start || start(next) >= end(n)) continue;
        if (n.file_end == n.file_start) {
            // A note of no length at all, as the MIDI export writes a play and a release of
            // one tick: kept so, in the file's order, so that such a song comes back whole.
            end(n) = start(next);
            outs[n.release].release = false;
            continue;
        }
        start(next) = end(n);
        end(next) = std::max(end(next), start(next) + 1);
    }
    for (std::size_t i = 0; i < strikes.size();) {
        std::size_t last = i;
        std::uint64_t group_end = end(*strikes[i]);
        while (last + 1 < strikes.size() && start(*strikes[last + 1]) < group_end) {
            last++;
            group_end = std::max(group_end, end(*strikes[last]));
        }
        for (std::size_t j = i; j <= last; j++) {
            end(*strikes[j]) = group_end;
            if (j < last) outs[strikes[j]->release].dropped = true;
        }
        i = last + 1;
    }
}

// The largest bend a channel reaches past the MUS wheel's two semitones, in cents.
struct Overbend {
    int port, channel;
    double semitones;
};

// A bend past two semitones, told to a tenth of one, or as finely as shows it is past two.
std::string past_two(double semitones) {
    char text[16];
    for (int digits = 1; digits <= 4; digits++) {
        std::snprintf(text, sizeof text, "%.*f", digits, semitones);
        if (std::strtod(text, nullptr) > 2.0) break;
    }
    return text;
}

} // namespace

std::vector<Out> score_events(const Song &song, std::vector<std::string> &notes) {
    Channels channels(song.events, notes);
    std::vector<Out> outs;
    // The sounding notes of each part (port and MIDI channel) and key, as indexes into
    // notes_of: a note-off ends only a note its own part struck, though parts share a channel.
    std::map<int, std::vector<std::size_t>> open;
    std::vector<Note> notes_of[16][128];
    std::vector<Rpn> rpn(128 * 16);
    std::vector<Overbend> overbends;
    std::size_t seq = 0;
    for (const Timed &e : song.events) {
        if (e.status == 0xFF) continue;
        std::uint64_t tick = song.clock.mus(e.tick);
        int ch = channels.of(e), kind = e.status & 0xF0;
        Rpn &param = rpn[static_cast<std::size_t>(e.port * 16 + (e.status & 15))];
        seq++;
        int part_key = (e.port * 16 + (e.status & 15)) * 128 + e.a;
        if (kind == 0x90 && e.b > 0) {
            open[part_key].push_back(notes_of[ch][e.a].size());
            notes_of[ch][e.a].push_back({outs.size(), no_release, e.tick, e.tick});
            outs.push_back({tick, false, seq, play_note, ch, e.a, e.b});
        } else if (kind == 0x80 || kind == 0x90) {
            std::vector<std::size_t> &sounding = open[part_key];
            if (sounding.empty()) continue; // a note off of no note of its part is dropped
            Note &note = notes_of[ch][e.a][sounding.front()];
            sounding.erase(sounding.begin());
            std::uint64_t start = outs[note.play].tick;
            note.release = outs.size();
            note.file_end = e.tick;
            outs.push_back({std::max(tick, start + 1), true, seq, release_note, ch, e.a, 0});
        } else if (kind == 0xB0) {
            if (e.a == 101) param.msb = e.b;
            if (e.a == 100) param.lsb = e.b;
            if (e.a == 99 || e.a == 98) param.msb = param.lsb = 127; // a non-registered one
            if (param.msb == 0 && param.lsb == 0 && e.a == 6)
                param.range = e.b * 100 + param.range % 100;
            if (param.msb == 0 && param.lsb == 0 && e.a == 38)
                param.range = param.range / 100 * 100 + std::min(e.b, 99);
            if (int c = midi_to_mus_controller(e.a); c > 0)
                outs.push_back({tick, false, seq, controller, ch, c, e.b});
            else if (int s = midi_to_mus_system_event(e.a); s > 0)
                outs.push_back({tick, false, seq, system_event, ch, s, 0});
        } else if (kind == 0xC0) {
            outs.push_back({tick, false, seq, controller, ch, 0, e.a});
        } else if (kind == 0xE0) {
            long bend = (e.b << 7 | e.a) - 8192; // -8192 to 8191 of the song's range
            double semitones = static_cast<double>(std::labs(bend) * param.range) / 8192 / 100;
            if (std::labs(bend) * param.range > 8192L * wheel_range) {
                if (!param.warned) overbends.push_back({e.port, e.status & 15, 0});
                param.warned = true;
                for (Overbend &o : overbends)
                    if (o.port == e.port && o.channel == (e.status & 15))
                        o.semitones = std::max(o.semitones, semitones);
            }
            long num = bend * param.range * 64, den = 8192L * 100;
            long wheel = 128 + (num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den));
            outs.push_back({tick, false, seq, pitch_wheel, ch,
                            static_cast<int>(std::clamp(wheel, 0L, 255L)), 0});
        } // aftertouch: no MUS event
    }
    for (const Overbend &o : overbends) {
        notes.push_back("channel " + std::to_string(o.channel + 1) +
                        (o.port ? " of port " + std::to_string(o.port + 1) : "") +
                        " bends by up to " + past_two(o.semitones) +
                        " semitones, past the 2 of a MUS song's pitch wheel; those bends are "
                        "clipped");
    }
    for (auto &channel : notes_of)
        for (std::vector<Note> &key : channel)
            one_key(outs, key);
    outs.erase(std::remove_if(outs.begin(), outs.end(), [](const Out &o) { return o.dropped; }),
               outs.end());
    std::stable_sort(outs.begin(), outs.end(), [](const Out &x, const Out &y) {
        if (x.tick != y.tick) return x.tick < y.tick;
        if (x.release != y.release) return x.release;
        return x.seq < y.seq;
    });
    return outs;
}

} // namespace quavril
