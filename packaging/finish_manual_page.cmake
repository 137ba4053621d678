# Run as `cmake -DPAGE=<page> -P finish_manual_page.cmake` on a page help2man wrote.
# Turns hyphenation and justification off (lines are filled, not stretched): the pages
# are full of paths, links and options, which a hyphen inserted at a line's end would
# make wrong when copied. The examples' long literals may break after a "/" instead
# (\: is a break point that prints nothing).
file(READ ${PAGE} page)
string(REGEX REPLACE "(\n\\.TH [^\n]*\n)" "\\1.nh\n.ad l\n" page "${page}")
string(REGEX MATCHALL "\n\\\\f\\(CW[^\n]*" examples "${page}")
foreach(example IN LISTS examples)
  string(REPLACE "/" "/\\:" breakable "${example}")
  string(REPLACE "${example}" "${breakable}" page "${page}")
endforeach()
file(WRITE ${PAGE} "${page}")
