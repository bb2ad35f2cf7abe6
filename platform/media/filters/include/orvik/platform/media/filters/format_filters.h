// Creation of the format filters, for code inside the media library and for tests; hosts use
// CoCreateInstance with the CLSIDs of ids.h and format_ids.h. Each returns a new object with one
// reference. All are also in the filter table for intelligent connection.
#pragma once

#include <string>

#include "orvik/platform/media/interfaces.h"

namespace orvik::media {

// MPEG-1 stream splitter (CLSID_MPEG1Splitter): "Input" pulls an MPEG audio byte stream (plain,
// behind ID3v2 tags, or in a RIFF "RMP3"/"WAVE" wrapper) through IAsyncReader; "Audio" offers the
// frames, with duration and seeking from its own frame index.
HRESULT CreateMpegSplitter(IBaseFilter** out);
// MPEG audio decoder (CLSID_CMpegAudioCodec), layers I to III through libmpg123, gapless.
HRESULT CreateMpegAudioDecoder(IBaseFilter** out);
// ACM wrapper (CLSID_ACMWrapper): pins "In" and "Out"; MPEG audio exactly as the MPEG audio
// decoder decodes it (libmpg123, gapless), Windows Media Audio through libavcodec (the engine's
// FFmpeg-backed library, loaded when such a type connects).
HRESULT CreateAcmWrapper(IBaseFilter** out);
// Windows Media Audio decoder (CLSID_WMADecoderDMO): pins "XForm In" and "XForm Out", WMA 1 and 2.
HRESULT CreateWmaDecoder(IBaseFilter** out);
// Generic decoder (CLSID_OrvikGenericDecoder): every compressed type the engine's sources offer.
HRESULT CreateGenericDecoder(IBaseFilter** out);
// Generic parser (CLSID_OrvikGenericParser): libavformat over IAsyncReader, one output pin per
// audio stream.
HRESULT CreateGenericParser(IBaseFilter** out);
// Windows Media source (CLSID_WMAsfReader): IFileSourceFilter; pins "Stream 1" and
// "Script Commands". Load refuses a file that is not ASF with NS_E_UNRECOGNIZED_STREAM_TYPE.
HRESULT CreateWindowsMediaSource(IBaseFilter** out);
// .m4a source (CLSID_M4aSource): IFileSourceFilter; one output pin per audio stream.
HRESULT CreateM4aSource(IBaseFilter** out);

// Whether the file at `path` is to be read as ASF. Its content decides whenever its first 16 bytes
// can be read (the ASF header object's GUID, whatever the name); only when they cannot (a missing
// file, one that cannot be read at random, one shorter than that) do the extensions ".wma" and
// ".asf" (in any case) decide. NULL: false. AddSourceFilter gives these files the Windows Media
// source, and the player's routing tries the Windows Media route for them.
bool IsAsfFile(LPCWSTR path);

}  // namespace orvik::media
