# Writes the package's copyright file: the program's own notice, then the notices and license texts
# of exactly what its file carries inside: the page's font files and the run-time code of its
# script (embedded asset table), and what is compiled or linked into the native image.
#   -DOUTPUT=... -DNOTICE=... -DDIST=<built page> -DWEB_MODULES=<web/node_modules>
#   -DBROTLI_COPYRIGHT=<Debian copyright file> -DJSON_COPYRIGHT=<Debian copyright file>
set(text "kalmira\n\n${NOTICE}\n\nThe program file carries, built in:\n\n")

function(read_license file out)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "license text ${file} is missing")
  endif()
  file(READ "${file}" body)
  set(${out} "${body}" PARENT_SCOPE)
endfunction()

function(append_section title body)
  string(STRIP "${body}" body)
  set(text "${text}--- ${title}\n\n${body}\n\n" PARENT_SCOPE)
endfunction()

# The font: only the files the page embeds. The package's LICENSE opens with one notice line per
# font file of the whole family (italic TTF included); keep the family's notice once.
file(GLOB fonts RELATIVE "${DIST}" "${DIST}/assets/*.woff2")
if(NOT fonts)
  message(FATAL_ERROR "no font files in ${DIST}/assets")
endif()
list(SORT fonts)
list(JOIN fonts "\n  " font_list)
read_license("${WEB_MODULES}/@fontsource-variable/open-sans/LICENSE" ofl)
string(FIND "${ofl}" "\n" first_line_end)
string(SUBSTRING "${ofl}" 0 ${first_line_end} notices)
string(SUBSTRING "${ofl}" ${first_line_end} -1 ofl_terms)
if(NOT notices MATCHES "^(Copyright [^)]*\\))")
  message(FATAL_ERROR "no copyright notice at the top of the font's license")
endif()
append_section("The page's font, Open Sans, upright, variable in weight and width (SIL Open Font License 1.1)"
  "Files (WOFF2, one per script subset):\n  ${font_list}\n\n${CMAKE_MATCH_1}\n${ofl_terms}")

read_license("${WEB_MODULES}/svelte/LICENSE.md" svelte)
append_section("The page's UI run time, Svelte (MIT License)" "${svelte}")

# The page's script also holds the module helpers that the bundler writes into every bundle.
read_license("${WEB_MODULES}/vite/LICENSE.md" vite)
string(FIND "${vite}" "# Licenses of bundled dependencies" vite_end)
string(SUBSTRING "${vite}" 0 ${vite_end} vite)
string(REPLACE "# Vite core license\n" "" vite "${vite}")
read_license("${WEB_MODULES}/rolldown/LICENSE" rolldown)
string(FIND "${rolldown}" "end of terms and conditions" rolldown_end)
string(SUBSTRING "${rolldown}" 0 ${rolldown_end} rolldown)
append_section("The page's module loading helpers, from Vite and Rolldown (MIT License)" "${vite}\n${rolldown}")

read_license("${JSON_COPYRIGHT}" json)
append_section("JSON for Modern C++ (MIT License), as Debian describes it" "${json}")
read_license("${BROTLI_COPYRIGHT}" brotli)
append_section("The Brotli decoder (MIT License), as Debian describes it" "${brotli}")
string(APPEND text "--- The GNU C++ library and the GCC support library\n\n"
  "Copyright (C) Free Software Foundation, Inc. Licensed under the GNU General Public License,\n"
  "version 3, with the GCC Runtime Library Exception, version 3.1; see\n"
  "/usr/share/common-licenses/GPL-3.\n")
file(WRITE "${OUTPUT}" "${text}")
