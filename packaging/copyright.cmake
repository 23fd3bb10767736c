# Writes the package's copyright file: the program's own notice, then the notices and license texts
# of what its file carries inside (the page's font and UI run time, Brotli, the C++ runtime).
#   -DOUTPUT=... -DNOTICE=... -DWEB_MODULES=<web/node_modules> -DBROTLI_COPYRIGHT=<Debian copyright file>
set(text "kalmira\n\n${NOTICE}\n\nThe program file carries, built in:\n\n")

function(append_license title file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "license text ${file} is missing")
  endif()
  file(READ "${file}" body)
  string(STRIP "${body}" body)
  set(text "${text}--- ${title}\n\n${body}\n\n" PARENT_SCOPE)
endfunction()

append_license("The page's font, Open Sans (SIL Open Font License 1.1)"
  "${WEB_MODULES}/@fontsource-variable/open-sans/LICENSE")
append_license("The page's UI run time, Svelte (MIT License)" "${WEB_MODULES}/svelte/LICENSE.md")
append_license("The Brotli decoder (MIT License), as Debian describes it" "${BROTLI_COPYRIGHT}")
string(APPEND text "--- The GNU C++ library\n\n"
  "Copyright (C) Free Software Foundation, Inc. Licensed under the GNU General Public License,\n"
  "version 3, with the GCC Runtime Library Exception, version 3.1; see\n"
  "/usr/share/common-licenses/GPL-3.\n")
file(WRITE "${OUTPUT}" "${text}")
