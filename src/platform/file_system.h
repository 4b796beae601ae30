// The few file-system queries the library needs beyond the C streams.
#pragma once

// True when a file of that name exists (whether or not it can be opened).
bool FileExists(const char *path);
