// The song picker's status row: the directory, or in its place the song that plays or the
// music tool's message, and the page label at its right.
#pragma once

// The word before the song's name while it plays: "Playing TUNE001.MUS 0:12 of 1:40".
constexpr char playing_word[] = "Playing";

// "Current Dir : " and the directory the picker lists.
void show_current_dir();

// What the last scan could not list, shown in place of the directory when the list is next
// shown, until the next key; an empty text for nothing.
void set_scan_notice(const char *line);
void show_scan_notice();

// The status text itself (the directory's line, or the mission list's), in place at once, or
// under a song or message that covers it, so that it shows when that goes.
void set_status_text(const char *text);

// The page label.
void show_page(int page);

// The song that plays, its time each second, or the tool's message with a beep: called while a
// key is awaited in the song picker.
void follow_song();

// The directory back where a song or a message stood.
void uncover_status();

// A key was pressed: the tool's message, which stands until the next key, goes.
void status_key_pressed();

// The picker is left: the row is the next screen's, and nothing of it is restored.
void status_leave();
