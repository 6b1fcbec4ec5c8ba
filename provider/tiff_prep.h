// In-place preparation of the fax's TIFF file before the upload: drops a tag from every image file
// directory and measures the tallest page for the page-size and resolution job parameters.
#pragma once

#include <windows.h>

// T4Options, dropped before the upload: the server takes a 1-D page without it, and some readers reject what
// Ghostscript writes there. A 2-D page keeps it (below), or it could not be decoded.
constexpr WORD kTagT4Options = 292;

// Walks every IFD of the little-endian TIFF at fileName once, deletes each entry whose tag is tagToDelete
// and writes each changed IFD back where it stands; the file keeps its length and its image data. An IFD's
// first T4Options (292) entry, the one libtiff reads, is the one exception when its value declares 2-D
// coding (bit 0): it stays, whatever integer type holds the value, since the page's data cannot be read
// without it. Later T4Options entries, which libtiff ignores, go whatever they declare.
//
// Results, preset on every path (false, -1, -1, 0), and meaningful only when the call returns true:
//   fineResolution  the tallest page's YResolution quotient (truncated) is 196
//   length, width   the tallest page's ImageLength and ImageWidth; length -1 when no IFD has an ImageLength,
//                   width -1 when the tallest page has no ImageWidth, and both -1 when either is 32,768 or
//                   more, which the job parameters cannot carry
// Each of ImageWidth, ImageLength and YResolution is read as libtiff reads it: the first entry with its tag
// in the IFD, whatever entries with that tag follow; a first ImageWidth or ImageLength that libtiff takes
// no number from counts as none.
//
// On false, errorCode tells why (IFDs edited before the failure stay edited):
//   the CreateFileW, SetFilePointer, ReadFile or WriteFile error, e.g. ERROR_SHARING_VIOLATION while another
//     process holds the file open, ERROR_FILE_NOT_FOUND, ERROR_NEGATIVE_SEEK for an offset of 2^31 or more
//   ERROR_HANDLE_EOF       the file ends inside the header, an IFD or its next-IFD offset
//   ERROR_WRITE_FAULT      a write-back moved fewer bytes than asked
//   E_OUTOFMEMORY          an entry count of 32,768 or more, or no memory for a directory
//   ERROR_NOT_SUPPORTED    a big-endian TIFF or a BigTIFF
//   ERROR_FILE_CORRUPT     no TIFF header, an IFD inside the header, or a chain of IFDs that loops
//   ERROR_INVALID_PARAMETER  no file name
bool StripTiffTag(const wchar_t* fileName, WORD tagToDelete, bool& fineResolution, SHORT& length, SHORT& width,
                  DWORD& errorCode);

// A read-only walk of the directories of the file at fileName, made before the server is contacted, up to
// the first that describes a page (one with both ImageWidth and ImageLength, read as StripTiffTag reads them).
// None when no directory does, a first IFD offset of 0 among such files: sending it would only deliver
// nothing. CannotTell for a file that cannot be opened or walked (no TIFF header that StripTiffTag would
// walk, a loop, an offset beyond the file); StripTiffTag then reports why, in its place.
enum class TiffPages { Some, None, CannotTell };
TiffPages LookForPages(const wchar_t* fileName);
