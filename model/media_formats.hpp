// The containers that the program's decoders may open, and the one protocol they may use.
#pragma once

namespace zel {

// Demuxer names of the file kinds the program reads (WAV, MP3, M4A/MP4, ADTS recorder files)
// and the plain audio containers users bring (FLAC, Ogg, Matroska). Playlist and list formats
// (HLS, concat, SDP, image sequences) are left out on purpose: they open other files or addresses.
inline constexpr const char* kMediaContainers = "wav,mp3,mov,aac,flac,ogg,matroska";
// A recording is read from a local file and never makes the decoder open anything else.
inline constexpr const char* kMediaProtocols = "file";

}  // namespace zel
