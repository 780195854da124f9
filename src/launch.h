// The tool launch: the PWAD prompt, the tool's presence, and the tool started in our place.
#pragma once

// word is the level's word for the tool: its music lump's name, such as d_e1m3.
void do_it(const char *mus, const char *word);
