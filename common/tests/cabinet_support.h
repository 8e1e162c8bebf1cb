// Cabinets that tests make themselves with libgcab: names and attributes
// that the system's packer would never write (a path leaving the folder, a
// drive letter, odd attribute bits).
#pragma once

#include <gtest/gtest.h>
#include <libgcab.h>

#include <filesystem>
#include <string>
#include <vector>

namespace cabinettest {

// An entry of a cabinet the test makes itself, with names and attributes the
// packer of the system would never write.
struct Entry {
  std::string name;
  std::string content;
  guint32 attributes = 0x20;
};

inline void makeCabinet(const std::filesystem::path& cab, const std::vector<Entry>& entries, GCabCompression compression) {
  GCabFolder* folder = gcab_folder_new(compression);
  for (const Entry& e : entries) {
    GBytes* bytes = g_bytes_new(e.content.data(), e.content.size());
    GCabFile* file = gcab_file_new_with_bytes(e.name.c_str(), bytes);
    gcab_file_set_attributes(file, e.attributes);
    GDateTime* when = g_date_time_new_utc(2019, 3, 4, 5, 6, 8);
    gcab_file_set_date_time(file, when);
    g_date_time_unref(when);
    ASSERT_TRUE(gcab_folder_add_file(folder, file, FALSE, nullptr, nullptr));
    g_object_unref(file);
    g_bytes_unref(bytes);
  }
  GCabCabinet* cabinet = gcab_cabinet_new();
  ASSERT_TRUE(gcab_cabinet_add_folder(cabinet, folder, nullptr));
  GFile* out = g_file_new_for_path(cab.c_str());
  GFileOutputStream* stream = g_file_replace(out, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, nullptr);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(gcab_cabinet_write_simple(cabinet, G_OUTPUT_STREAM(stream), nullptr, nullptr, nullptr, nullptr));
  g_output_stream_close(G_OUTPUT_STREAM(stream), nullptr, nullptr);
  g_object_unref(stream);
  g_object_unref(out);
  g_object_unref(cabinet);
  g_object_unref(folder);
}

}  // namespace cabinettest
