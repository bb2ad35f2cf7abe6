// Identifiers of the companion filter modules: the module file names and the filter classes they
// serve. The values are fixed: the component loads the modules by file name and asks for these
// classes.
#pragma once

#include "orvik/platform/com/guid.h"

namespace orvik::modules {

inline constexpr const wchar_t* kFsConvModuleName = L"TolvaneFsConvFilter.ax";
inline constexpr const wchar_t* kEnvelopeModuleName = L"OrvikEnvelope.ax";
inline constexpr const wchar_t* kBrellParserModuleName = L"brellparser.ax";
inline constexpr const wchar_t* kBrellDecoderModuleName = L"brelldec.ax";
inline constexpr const wchar_t* kAfsModuleName = L"OrvikAfs.ax";

}  // namespace orvik::modules

// {0E3F6C49-995A-46DD-B9EA-A8739FB25633}
inline constexpr CLSID CLSID_TolvaneFsConvFilter = {
    0x0E3F6C49, 0x995A, 0x46DD, {0xB9, 0xEA, 0xA8, 0x73, 0x9F, 0xB2, 0x56, 0x33}};
// {E44E5981-4CE8-414A-BB65-5C7831E3546E}
inline constexpr CLSID CLSID_OrvikEnvelope = {
    0xE44E5981, 0x4CE8, 0x414A, {0xBB, 0x65, 0x5C, 0x78, 0x31, 0xE3, 0x54, 0x6E}};
// {EE1B2A8D-404D-4CED-96B2-52B7FA1123C3}
inline constexpr CLSID CLSID_brellParser = {
    0xEE1B2A8D, 0x404D, 0x4CED, {0x96, 0xB2, 0x52, 0xB7, 0xFA, 0x11, 0x23, 0xC3}};
// {00D702EF-6F44-4C19-B21F-9062E471D23C}
inline constexpr CLSID CLSID_brellDecoder = {
    0x00D702EF, 0x6F44, 0x4C19, {0xB2, 0x1F, 0x90, 0x62, 0xE4, 0x71, 0xD2, 0x3C}};
// {C4183D35-0F87-4490-92AD-115400F7444B}
inline constexpr CLSID CLSID_OrvikAfsSource = {
    0xC4183D35, 0x0F87, 0x4490, {0x92, 0xAD, 0x11, 0x54, 0x00, 0xF7, 0x44, 0x4B}};
