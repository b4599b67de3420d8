// The canonical bytes of the two-file example release (readme.txt = "abc", data/empty.dat empty),
// which both the JSON writer and the manifest builder must produce exactly.
#pragma once

namespace test_support {

inline constexpr char WORKED_EXAMPLE_MANIFEST[] =
    "{\n"
    "  \"app_name\": \"Quenvar Online\",\n"
    "  \"files\": {\n"
    "    \"data/empty.dat\": {\n"
    "      \"sha256\": \"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\",\n"
    "      \"size\": 0\n"
    "    },\n"
    "    \"readme.txt\": {\n"
    "      \"sha256\": \"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\",\n"
    "      \"size\": 3\n"
    "    }\n"
    "  },\n"
    "  \"launch_exe\": \"KUV.exe\",\n"
    "  \"schema\": 1,\n"
    "  \"version\": \"1895bcf1eb587741\"\n"
    "}";

}  // namespace test_support
