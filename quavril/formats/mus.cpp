/*
 * Walks a MUS score event by event, and builds a song file from a finished score. One walk serves
 * the check, the length and the event list: the callers differ only in whether they pass an event
 * vector or a tick counter. The walk first proves that the header, instrument list and score lie
 * inside the file, then reads until a score end event. The first problem stops it with a reason in
 * why, and whatever it had gathered by then stays with the caller.
 */
#include "mus.h"

#include <cstring>

namespace quavril {

namespace {

// The four magic bytes and six 16-bit fields that mus_song writes: 4 + 6 * 2.
constexpr std::size_t header_size = 16;

// Data bytes after the event byte, by event type; -1 for the types that are refused.
constexpr int data_bytes[8] = {1, 1, 1, 1, 2, -1, 0, -1};

// Engines that convert MUS for playing refuse a song holding these, and the level is silent.
const char *refused(int type) {
    return type == measure_end ? "measure end event (type 5)" : "invalid event (type 7)";
}

bool no(std::string &why, std::string what) {
    why = std::move(what);
    return false;
}

// Reads the score, with its events into events and the sum of its delays into ticks (when asked
// for); false with why.
bool read_score(const Bytes &song, std::vector<MusEvent> *events, std::string &why,
                std::uint64_t *ticks = nullptr) {
    if (!looks_like_mus(song)) return no(why, "not a MUS song (no MUS header)");
    if (song.size() < header_size)
        return no(why, "truncated: the file ends inside the " + std::to_string(header_size) +
                           "-byte MUS header (" + std::to_string(song.size()) + " bytes)");
    std::size_t score_len = get16(song, 4), score_start = get16(song, 6);
    std::size_t instruments = get16(song, 12);
    // Two bytes an instrument: with 3 of them the list ends at 16 + 6 = 22, the earliest the score
    // may start.
    std::size_t instruments_end = header_size + 2 * instruments;
    if (instruments_end > song.size())
        return no(why, "truncated: the instrument list runs past the end of the file");
    if (score_start < instruments_end)
        return no(why, "the score starts inside the instrument list");
    if (score_start + score_len > song.size())
        return no(why, "truncated: the score runs past the end of the file");

    std::size_t at = score_start, end = score_start + score_len;
    while (at < end) {
        MusEvent e{};
        e.offset = at;
        std::uint8_t event = song[at++];
        e.type = (event >> 4) & 7;
        e.channel = event & 15;
        // Must come before the cast to size_t below, which would turn -1 into a huge count.
        if (data_bytes[e.type] < 0)
            return no(why, std::string(refused(e.type)) + " at byte " + std::to_string(e.offset) +
                               ": game engines do not play a song that holds it");
        // Returns before any delay is read, so a delay bit on the score end has no effect and
        // bytes after it are ignored.
        if (e.type == score_end) {
            if (events) events->push_back(e);
            return true;
        }
        std::size_t need = static_cast<std::size_t>(data_bytes[e.type]);
        // The top bit of the note byte announces a volume byte. It is not masked off, so data[0]
        // keeps it.
        e.volume = e.type == play_note && at < end && (song[at] & 0x80);
        if (e.volume) need++;
        if (at + need > end)
            return no(why,
                      "event cut off by the end of the score at byte " + std::to_string(e.offset));
        for (std::size_t i = 0; i < need; i++)
            e.data[i] = song[at + i];
        at += need;
        if (event & 0x80) { // a delay follows, 7 bits a byte
            std::uint64_t delay = 0;
            while (at < end && (song[at] & 0x80)) {
                // Below 2^56 a shift by 7 still fits 64 bits; past that the value stops growing,
                // but its bytes are still consumed. Bytes 0x81 0x0C give 1 * 128 + 12 = 140 ticks,
                // one second.
                if (delay < (std::uint64_t{1} << 56)) delay = delay << 7 | (song[at] & 0x7F);
                at++;
            }
            if (at >= end)
                return no(why, "delay cut off by the end of the score at byte " +
                                   std::to_string(e.offset));
            if (delay < (std::uint64_t{1} << 56)) delay = delay << 7 | song[at];
            at++;
            e.delay = delay;
            if (ticks) *ticks += delay;
        }
        if (events) events->push_back(e);
    }
    return no(why, "the score has no score end event");
}

} // namespace

bool looks_like_mus(const Bytes &data) {
    return data.size() >= 4 && std::memcmp(data.data(), "MUS\x1a", 4) == 0;
}

bool mus_check(const Bytes &song, std::string &why) {
    return read_score(song, nullptr, why);
}

bool mus_length(const Bytes &song, std::uint64_t &ticks) {
    std::string why;
    // read_score only adds to the counter, so it has to start at zero.
    ticks = 0;
    return read_score(song, nullptr, why, &ticks);
}

Bytes mus_song(const Bytes &score, unsigned primary, unsigned secondary,
               const std::vector<unsigned> &instruments) {
    Bytes song = {'M', 'U', 'S', 0x1A};
    put16(song, static_cast<unsigned>(score.size()));
    put16(song, static_cast<unsigned>(header_size + 2 * instruments.size())); // the score's start
    put16(song, primary);
    put16(song, secondary);
    put16(song, static_cast<unsigned>(instruments.size()));
    put16(song, 0);
    for (unsigned i : instruments)
        put16(song, i);
    song.insert(song.end(), score.begin(), score.end());
    return song;
}

std::vector<MusEvent> mus_events(const Bytes &song) {
    std::vector<MusEvent> events;
    std::string why;
    read_score(song, &events, why);
    return events;
}

std::string minutes_seconds(std::uint64_t ticks) {
    // Rounding before the split carries into the minutes: 8330 ticks (59.5 s) become 60 s and read
    // 1:00.
    std::uint64_t s = (ticks + 70) / 140; // to the nearest second, as every length is told
    std::string sec = std::to_string(s % 60);
    return std::to_string(s / 60) + ":" + (sec.size() < 2 ? "0" : "") + sec;
}

} // namespace quavril
