// Playlists, read by the host program: the command line's files with every .m3u, .m3u8 and .pls
// list among them replaced by its entries, in order. Lists nest; a list that includes itself
// (directly or through others) is reported and not followed again.
//
//   .m3u / .m3u8   one entry per line; '#' lines are comments, except "#EXTINF:SECONDS,TITLE",
//                  whose title goes with the next entry. UTF-8 (a byte-order mark is skipped);
//                  a list that is not valid UTF-8 is read as Latin-1. CRLF or LF.
//   .pls           "[playlist]" with FileN= and TitleN= keys, played in the order of N.
//
// Entries are local paths, absolute or relative to the list's folder, or file:// URLs. An entry
// that does not exist is reported with the list's name and line, and skipped. A list written as
// UTF-16 text is the component's own single-path form: it is not expanded and goes to the player
// as it is. Pure file reading, no player; single-threaded.
#pragma once

#include <string>
#include <vector>

namespace orvik::play {

struct PlayEntry {
  std::string path;   // what to open: as given on the command line, or the list's folder joined
                      // with the entry (so a relative list gives relative paths)
  std::string title;  // from #EXTINF or TitleN=; empty when the list gave none
};

struct ExpandedFiles {
  std::vector<PlayEntry> entries;
  // One line each, without a program prefix: `list.m3u8:5: "x.wav" not found (music/x.wav)`.
  std::vector<std::string> problems;
  size_t missing = 0;  // entries named by lists that do not exist (each also in `problems`)
};

// Whether `path` names a playlist by its extension (.m3u, .m3u8, .pls, in any case).
bool IsPlaylistName(const std::string& path);

// Expands playlists among `files`. A file given on the command line is kept even when it does not
// exist: opening it reports that, as for any other file.
ExpandedFiles ExpandPlaylists(const std::vector<std::string>& files);

}  // namespace orvik::play
