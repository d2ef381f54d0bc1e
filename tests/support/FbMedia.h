// Media of the Facebook tests, made once per process with ffmpeg: a fragmented video-only MP4 in
// two qualities, an AAC track, a muxed MP4 and a picture, each a second or less.
#pragma once
#include <string>

struct FbMedia {
    std::string hd, sd, audio, muxed, photo; // photo: a 16 by 16 blue PNG
};

const FbMedia& fbMedia();

// The kinds of stream in a media file, one per line, as ffprobe names them.
std::string streamKinds(const std::string& path);
