// The tool launch: the PWAD prompt, the tool's presence, and the tool started in our place.
#pragma once

void do_it(const char *mus, const char *mission);
