/*
 * Opens a file with TagLib and copies what it learns into plain structs of strings and numbers, so
 * the results outlive the TagLib objects. ReadTags and DescribeMedia both silence TagLib first,
 * open a FileRef, and return a default result if that is null; both take the tags through TagsOf.
 * DescribeMedia also has TagLib parse the audio properties, from which Classify fills the
 * container and codec according to the class of file object TagLib created. The only state shared
 * between calls is the listener installed in TagLib.
 */
#include "tools/orvik-play/tag_reader.h"

#include <taglib/aifffile.h>
#include <taglib/asffile.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tag.h>
#include <taglib/tdebuglistener.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>

#include <cstdio>
#include <mutex>

namespace orvik::play {
namespace {

// TagLib's own complaints about a damaged file would otherwise reach stderr; orvik-play reports
// what matters in its own words.
class QuietListener final : public TagLib::DebugListener {
 public:
  void printMessage(const TagLib::String&) override {}
};

// The listener is static because TagLib keeps only the pointer and uses it long after this call.
// The setting is process-wide, so call_once installs it a single time, and threads arriving
// together wait until that is done. It has to run before a file is opened, since parsing is what
// produces the messages.
void QuietTagLib() {
  static QuietListener listener;
  static std::once_flag once;
  std::call_once(once, [] { TagLib::setDebugListener(&listener); });
}

FileTags TagsOf(const TagLib::FileRef& file) {
  FileTags tags;
  // A file can open and still offer no tag object; the three strings then stay empty.
  if (const TagLib::Tag* tag = file.tag()) {
    // The `true` asks for UTF-8, which FileTags promises; without it TagLib would return Latin-1
    // and lose other characters.
    tags.title = tag->title().to8Bit(true);
    tags.artist = tag->artist().to8Bit(true);
    tags.album = tag->album().to8Bit(true);
  }
  return tags;
}

// The mask keeps the result to four digits even if the int is negative or wider than 16 bits, so
// "0x" plus four digits and the terminator fit in `text`.
std::string Hex4(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value) & 0xFFFFu);
  return text;
}

// RIFF WAVE format tags by their registered names.
std::string WaveCodec(int tag) {
  switch (tag) {
    case 0x0001:
      return "PCM";
    case 0x0003:
      return "IEEE float";
    case 0x0006:
      return "A-law";
    case 0x0007:
      return "mu-law";
    case 0x0050:
      return "MPEG audio";
    case 0x0055:
      return "MPEG Layer III";
    case 0xFFFE:
      return "extensible";
    default:
      // An unlisted tag is shown by number, so 0x0002 gives "format 0x0002".
      return "format " + Hex4(tag);
  }
}

// The codec TagLib identified decides first. Otherwise the name stored in the file is used, and
// "unknown" stands in when that is empty, so the result is never an empty string.
std::string AsfCodec(const TagLib::ASF::Properties& properties) {
  switch (properties.codec()) {
    case TagLib::ASF::Properties::WMA1:
      return "Windows Media Audio 1";
    case TagLib::ASF::Properties::WMA2:
      return "Windows Media Audio 2";
    case TagLib::ASF::Properties::WMA9Pro:
      return "Windows Media Audio 9 Professional";
    case TagLib::ASF::Properties::WMA9Lossless:
      return "Windows Media Audio 9 Lossless";
    default:
      break;
  }
  const std::string named = properties.codecName().to8Bit(true);
  return named.empty() ? "unknown" : named;
}

// Version and layer are chosen separately and joined, so version 1 with layer 2 gives "MPEG-1
// Layer II".
std::string MpegCodec(const TagLib::MPEG::Properties& properties) {
  const char* version = properties.version() == TagLib::MPEG::Header::Version1   ? "MPEG-1"
                        : properties.version() == TagLib::MPEG::Header::Version2 ? "MPEG-2"
                                                                                 : "MPEG-2.5";
  const char* layer = properties.layer() == 1 ? "Layer I" : properties.layer() == 2 ? "Layer II" : "Layer III";
  return std::string(version) + " " + layer;
}

// Fills the container and codec from the kind of file TagLib made; false for a kind not named here.
bool Classify(TagLib::File* file, MediaDescription* media) {
  // The tests go by the object's dynamic type, not the file name. The classes tested are siblings,
  // none deriving from another, so at most one branch can match. In each branch the container is
  // set before the properties are looked at: if those are null, the container is still reported
  // and the fields that depend on them keep their defaults.
  if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
    media->container = "WAVE";
    if (const auto* p = wav->audioProperties()) {
      media->codec = WaveCodec(p->format());
      media->bits_per_sample = p->bitsPerSample();
    }
  } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
    media->container = "AIFF";
    if (const auto* p = aiff->audioProperties()) {
      // Plain AIFF has no compression field and holds PCM; only AIFF-C names its compression.
      media->codec = p->isAiffC() ? p->compressionName().to8Bit(true) : "PCM";
      if (media->codec.empty()) {
        // When the name is blank, the four-character type serves instead, for example "AIFF-C
        // sowt". Its size is passed along because the bytes are not to be read as a terminated
        // string.
        const TagLib::ByteVector type = p->compressionType();
        media->codec = "AIFF-C " + std::string(type.data(), type.size());
      }
      media->bits_per_sample = p->bitsPerSample();
    }
  } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
    media->container = "FLAC";
    media->codec = "FLAC";
    if (const auto* p = flac->audioProperties()) media->bits_per_sample = p->bitsPerSample();
  } else if (dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) {
    media->container = "Ogg";
    media->codec = "Vorbis";
  } else if (dynamic_cast<TagLib::Ogg::Opus::File*>(file)) {
    media->container = "Ogg";
    media->codec = "Opus";
  } else if (dynamic_cast<TagLib::Ogg::FLAC::File*>(file)) {
    media->container = "Ogg";
    media->codec = "FLAC";
  } else if (dynamic_cast<TagLib::Ogg::Speex::File*>(file)) {
    media->container = "Ogg";
    media->codec = "Speex";
  } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
    media->container = "MP4";
    if (const auto* p = mp4->audioProperties()) {
      media->codec = p->codec() == TagLib::MP4::Properties::AAC    ? "AAC"
                     : p->codec() == TagLib::MP4::Properties::ALAC ? "ALAC"
                                                                   : "unknown";
      // Sample depth is a property of the stored audio only for the lossless codec here; for AAC
      // the field stays 0, which means the codec has none.
      if (p->codec() == TagLib::MP4::Properties::ALAC) media->bits_per_sample = p->bitsPerSample();
    }
  } else if (auto* asf = dynamic_cast<TagLib::ASF::File*>(file)) {
    media->container = "ASF";
    if (const auto* p = asf->audioProperties()) {
      media->codec = AsfCodec(*p);
      // As with ALAC above, only the lossless variant reports a depth.
      if (p->codec() == TagLib::ASF::Properties::WMA9Lossless) media->bits_per_sample = p->bitsPerSample();
    }
  } else if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
    media->container = "MPEG audio";
    if (const auto* p = mpeg->audioProperties()) media->codec = MpegCodec(*p);
  } else {
    // Nothing in `media` has been touched at this point, and the caller supplies the container
    // name.
    return false;
  }
  return true;
}

}  // namespace

// Skipping the audio properties spares the work of analysing the stream, which tags do not need. A
// file TagLib cannot open gives the same empty result as one without tags.
FileTags ReadTags(const std::string& path) {
  QuietTagLib();
  const TagLib::FileRef file(path.c_str(), /*readAudioProperties=*/false);
  if (file.isNull()) return {};
  return TagsOf(file);
}

MediaDescription DescribeMedia(const std::string& path) {
  QuietTagLib();
  MediaDescription media;
  // The properties must be read here: Classify and the bit rate below depend on them.
  const TagLib::FileRef file(path.c_str(), /*readAudioProperties=*/true, TagLib::AudioProperties::Average);
  if (file.isNull()) return media;
  // A kind Classify does not name still counts as recognised; its container is "other" and its
  // codec stays empty, while bit rate and tags are filled as usual.
  if (!Classify(file.file(), &media)) media.container = "other";
  media.recognised = true;
  if (const TagLib::AudioProperties* properties = file.audioProperties()) {
    media.bitrate_kbps = properties->bitrate();
  }
  media.tags = TagsOf(file);
  return media;
}

// Each part picks its joining words by whether anything precedes it. With artist A and album B but
// no title the result is `by A, from "B"`; with the album alone it is `from "B"`, with no leading
// comma or space.
std::string TagsForHeading(const FileTags& tags) {
  std::string text;
  if (!tags.title.empty()) text = "\"" + tags.title + "\"";
  if (!tags.artist.empty()) text += (text.empty() ? "by " : " by ") + tags.artist;
  if (!tags.album.empty()) text += (text.empty() ? "from \"" : ", from \"") + tags.album + "\"";
  return text;
}

}  // namespace orvik::play
