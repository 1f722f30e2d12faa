// The shared library exports exactly the 78 QA_ names and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace qa::testing {
namespace {

// A std::set, so a name listed twice would collapse into one entry; the size assertion below
// catches that.
const std::set<std::string> kExports = {
    "QA_ErrorGetCode", "QA_GetVersion", "QA_SetConfig", "QA_GetConfig", "QA_SetConfigPtr", "QA_PluginLoad",
    "QA_Init", "QA_Free", "QA_GetDevice", "QA_SetDevice", "QA_GetDeviceInfo", "QA_GetInfo", "QA_SetVolume",
    "QA_GetVolume", "QA_Start", "QA_Stop", "QA_Pause",
    "QA_StreamFree", "QA_ChannelPlay", "QA_ChannelStop", "QA_ChannelPause", "QA_ChannelIsActive",
    "QA_ChannelFlags", "QA_ChannelSetDevice", "QA_ChannelGetDevice", "QA_ChannelGetInfo",
    "QA_ChannelGetData", "QA_ChannelGetLength", "QA_ChannelGetPosition", "QA_ChannelSetPosition",
    "QA_ChannelBytes2Seconds", "QA_ChannelSeconds2Bytes", "QA_ChannelGetTags", "QA_StreamGetFilePosition",
    "QA_ChannelGetAttribute", "QA_ChannelSetAttribute", "QA_ChannelSlideAttribute", "QA_ChannelIsSliding",
    "QA_ChannelSet3DPosition", "QA_Apply3D",
    "QA_ChannelSetFX", "QA_ChannelRemoveFX", "QA_FXFree", "QA_FXSetParameters", "QA_FXGetParameters",
    "QA_FXReset", "QA_FXSetBypass", "QA_FXSetPriority", "QA_FX_GetVersion",
    "QA_StreamCreateFile", "QA_StreamCreateURL",
    "QA_StreamCreate", "QA_StreamPutData", "QA_SampleLoad", "QA_SampleCreate", "QA_SampleFree",
    "QA_SampleGetChannel", "QA_SampleStop",
    "QA_RecordInit", "QA_RecordFree", "QA_RecordGetDevice", "QA_RecordSetDevice", "QA_RecordGetDeviceInfo",
    "QA_RecordGetInput", "QA_RecordSetInput", "QA_RecordStart",
    "QA_Mixer_StreamCreate", "QA_Mixer_StreamAddChannel", "QA_Mixer_ChannelRemove", "QA_Mixer_ChannelFlags",
    "QA_Mixer_ChannelGetData", "QA_Split_StreamCreate",
    "QA_FX_TempoCreate",
    "QA_Encode_MP3_StartFile", "QA_Encode_Write", "QA_Encode_Stop", "QA_Encode_Start", "QA_Encode_CastInit",
};

TEST(ExportedNames, ExactlyThe78Exports) {
  // Fails if a name is duplicated or missing in kExports, before the library is examined at all.
  ASSERT_EQ(kExports.size(), 78u);
  // --defined-only keeps the symbols the library defines and drops those it imports. The path is
  // wrapped in single quotes so that a path containing spaces reaches nm as a single argument.
  std::string command = std::string("nm -D --defined-only '") + QUORVANE_AUDIO_LIBRARY + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // pclose returns nm's exit status, so a failed nm run fails the test and prints whatever nm
  // wrote.
  ASSERT_EQ(pclose(pipe), 0) << output;
  std::set<std::string> defined;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    // A line with only two fields leaves name empty, and in that case the second field is the
    // symbol.
    if (name.empty()) name = type;  // no address column
    // Strips a symbol-version suffix, so an entry such as QA_Init@@tag counts as QA_Init.
    defined.insert(name.substr(0, name.find('@')));
  }
  // Comparing whole sets fails on an extra export as well as on a missing one.
  EXPECT_EQ(defined, kExports);
}

}  // namespace
}  // namespace qa::testing
