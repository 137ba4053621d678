# Run as `cmake -DPAGE=<page> -P finish_manual_page.cmake` on a page help2man wrote.
#
# Gives the page the sections a reader of manual pages looks for, which help2man has
# no heading in --help for: the option groups of --help ("What to share:", each a
# heading over indented options) become subsections of OPTIONS, which starts at the
# first of them, and "Exit status:" becomes the section EXIT STATUS (after OPTIONS,
# before the ENVIRONMENT, FILES and EXAMPLES that help2man makes itself).
#
# Turns hyphenation and justification off (lines are filled, not stretched): the pages
# are full of paths, links and options, which a hyphen inserted at a line's end would
# make wrong when copied. The examples' long literals may break after a "/" instead
# (\: is a break point that prints nothing).
file(READ ${PAGE} page)
string(REPLACE "\n.SS \"Exit status:\"\n" "\n.SH \"EXIT STATUS\"\n" page "${page}")
string(FIND "${page}" "\n.SS \"" first_group)
if(first_group EQUAL -1)
  message(FATAL_ERROR "${PAGE}: --help lists no group of options (a heading such as \"Output:\")")
endif()
string(SUBSTRING "${page}" 0 ${first_group} before)
string(SUBSTRING "${page}" ${first_group} -1 after)
set(page "${before}\n.SH OPTIONS${after}")
string(REGEX REPLACE "\n\\.SS \"([^\"\n]*):\"\n" "\n.SS \"\\1\"\n" page "${page}")
string(REGEX REPLACE "(\n\\.TH [^\n]*\n)" "\\1.nh\n.ad l\n" page "${page}")
string(REGEX MATCHALL "\n\\\\f\\(CW[^\n]*" examples "${page}")
foreach(example IN LISTS examples)
  string(REPLACE "/" "/\\:" breakable "${example}")
  string(REPLACE "${example}" "${breakable}" page "${page}")
endforeach()
file(WRITE ${PAGE} "${page}")
