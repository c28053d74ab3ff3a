// What the Windows packer stores beside a file's data: its security
// descriptor (--acl) and its named alternate streams (--streams), each as a
// service header after the file's own header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

struct AlternateStream {
  std::u16string name;        // ":name", without the ":$DATA" type
  std::vector<uint8_t> data;
};

// True where the system has security descriptors and named streams
// (Windows); elsewhere the options are refused.
bool HasFileExtras();

// The owner, group and access list of `path` as a self-relative descriptor.
// False with `error` set when they cannot be read.
bool ReadSecurityDescriptor(const std::filesystem::path& path, std::vector<uint8_t>& out,
                            std::string& error);

// Every named data stream of `path` with its bytes (the unnamed main stream
// is left out). A file without named streams gives an empty list. False with
// `error` set when a stream cannot be read.
bool ReadAlternateStreams(const std::filesystem::path& path, std::vector<AlternateStream>& out,
                          std::string& error);

// A key that is the same for every path that leads to one file or folder
// (links resolved), for telling folders apart. On Windows it is the system's
// file identity (volume and file index), so that paths in the long form
// ("\\?\C:\...") work too, which std::filesystem::canonical refuses;
// elsewhere the canonical path.
std::filesystem::path IdentityOf(const std::filesystem::path& path, std::error_code& ec);

// The paths of the entries of folder `dir` ("." and ".." left out). On
// Windows the system's find calls list it, which take paths in the long form
// at any length; elsewhere std::filesystem does. False with `ec` set when the
// folder cannot be listed.
bool ListFolder(const std::filesystem::path& dir, std::vector<std::filesystem::path>& children,
                std::error_code& ec);
