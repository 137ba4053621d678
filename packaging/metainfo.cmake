# The AppStream metainfo of the package (share/metainfo/<id>.metainfo.xml), for software
# centres and appstreamcli: a console application providing both commands. Its release
# is this version, dated as packaging/changelog dates its entry.
set(ZARVO_METAINFO_ID org.example.zarvo_share)
file(READ changelog changelog_text)
string(REGEX MATCH "\n -- [^\n]*  [A-Z][a-z][a-z], ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) "
       release_trailer "${changelog_text}")
if(NOT release_trailer)
  message(FATAL_ERROR "packaging/changelog: the first entry has no trailer line with its date")
endif()
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months "${CMAKE_MATCH_2}" month)
math(EXPR month "${month} + 1" OUTPUT_FORMAT DECIMAL)
if(month LESS 10)
  set(month "0${month}")
endif()
set(ZARVO_RELEASE_DATE "${CMAKE_MATCH_3}-${month}-${CMAKE_MATCH_1}")
set(metainfo ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_DATADIR}/metainfo/${ZARVO_METAINFO_ID}.metainfo.xml)
configure_file(zarvo-share.metainfo.xml.in ${metainfo} @ONLY)
install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
