/*
 * Checks a song in one pass: the header's offsets and lengths are tested against the buffer first,
 * then the score is walked event by event, adding up sizes until a score end event. The first
 * fault found stops the check and becomes the returned text.
 */
#include "mus.h"

#include <cstring>

namespace quavril {

namespace {

constexpr std::size_t header_size = 16;

// Data bytes after the event byte, by event type; -1 for the type that is not used.
constexpr int data_bytes[8] = {1, 1, 1, 1, 2, 0, 0, -1};

enum Event { play_note = 1, score_end = 6 };

} // namespace

std::string mus_problem(const Bytes &song) {
    if (song.size() < header_size || std::memcmp(song.data(), "MUS\x1a", 4) != 0)
        return "not a MUS song (no MUS header)";
    std::size_t score_len = get16(song, 4), score_start = get16(song, 6);
    std::size_t instruments = get16(song, 12);
    std::size_t instruments_end = header_size + 2 * instruments;
    if (instruments_end > song.size())
        return "truncated: the instrument list runs past the end of the file";
    if (score_start < instruments_end) return "the score starts inside the instrument list";
    // Once this holds, end lies within the song, so the loop below tests at against end alone.
    if (score_start + score_len > song.size())
        return "truncated: the score runs past the end of the file";

    std::size_t at = score_start, end = score_start + score_len;
    while (at < end) {
        std::size_t event_at = at;
        std::uint8_t event = song[at++];
        // Bit 7 is masked off here and read later as the delay mark: 0x90 is type 1 with a delay.
        int type = (event >> 4) & 7;
        if (data_bytes[type] < 0) return "invalid event at byte " + std::to_string(event_at);
        // Accepted at once: bytes after this event are not looked at.
        if (type == score_end) return "";
        std::size_t need = static_cast<std::size_t>(data_bytes[type]);
        if (type == play_note && at < end && (song[at] & 0x80)) need++; // a volume follows
        if (at + need > end)
            return "event cut off by the end of the score at byte " + std::to_string(event_at);
        at += need;
        if (event & 0x80) { // a delay follows, 7 bits a byte
            // The first byte without the high bit ends the delay, so 0x81 0x05 is one delay of two
            // bytes.
            while (at < end && (song[at] & 0x80))
                at++;
            if (at >= end)
                return "delay cut off by the end of the score at byte " + std::to_string(event_at);
            at++;
        }
    }
    return "the score has no score end event";
}

} // namespace quavril
