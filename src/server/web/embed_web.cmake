# Writes the C++ source of the browser interface's file table: every file
# below WEB_DIST (or the built-in page when there is none), sorted by path,
# each pulled into the object file by the assembler's .incbin so that large
# bundles cost no C++ parsing. Called from CMakeLists.txt at configure time.

function(sorvani_write_web_table web_dist placeholder out_file)
  # Globbed even while the folder is missing, so that building the web
  # interface later makes the next build pick it up.
  if(CMAKE_SCRIPT_MODE_FILE)  # cmake -P: there is no build to re-check
    file(GLOB_RECURSE files LIST_DIRECTORIES false
         RELATIVE "${web_dist}" "${web_dist}/*")
  else()
    file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false
         RELATIVE "${web_dist}" "${web_dist}/*")
  endif()
  set(roots "")
  if(files)
    list(SORT files)  # string order: byte order
    foreach(f IN LISTS files)
      list(APPEND roots "${web_dist}/${f}")
    endforeach()
  else()
    set(files "index.html")
    set(roots "${placeholder}")
  endif()

  set(asm "")
  set(decls "")
  set(rows "")
  set(i 0)
  foreach(f IN LISTS files)
    list(GET roots ${i} full)
    string(REPLACE "\\" "\\\\" quoted "${full}")
    string(REPLACE "\"" "\\\"" quoted "${quoted}")
    string(REPLACE "\\" "\\\\" cpath "${f}")
    string(REPLACE "\"" "\\\"" cpath "${cpath}")
    string(APPEND asm
      "  \".balign 16\\n\"\n"
      "  \"sorvani_web_${i}:\\n\"\n"
      "  \".incbin \\\"${quoted}\\\"\\n\"\n"
      "  \"sorvani_web_${i}_end:\\n\"\n")
    string(APPEND decls
      "extern const char sorvani_web_${i}[];\nextern const char sorvani_web_${i}_end[];\n")
    string(APPEND rows
      "    {\"${cpath}\", bytes(sorvani_web_${i}, sorvani_web_${i}_end)},\n")
    math(EXPR i "${i} + 1")
  endforeach()

  set(source "// Generated at configure time from web/dist; do not edit.
#include <cstddef>
#include <span>
#include <string_view>

#include \"server/web/web_table.h\"

asm(\".section .rodata.sorvani_web,\\\"a\\\"\\n\"
${asm}  \".previous\\n\");

extern \"C\" {
${decls}}

namespace sorvani::server::detail {
namespace {

std::string_view bytes(const char* begin, const char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

std::span<const EmbeddedFile> generated_web_table() {
  static const EmbeddedFile table[] = {
${rows}  };
  return table;
}

}  // namespace sorvani::server::detail
")
  # Rewritten only when it changes, so a reconfigure rebuilds nothing.
  set(old "")
  if(EXISTS "${out_file}")
    file(READ "${out_file}" old)
  endif()
  if(NOT old STREQUAL source)
    file(WRITE "${out_file}" "${source}")
  endif()
  set(SORVANI_WEB_INPUTS "${roots}" PARENT_SCOPE)
endfunction()
