# Writes the nanoapp's build stamp source: the target tag and BUILD_TS, the build time (UTC, or
# SOURCE_DATE_EPOCH when set), the image label and the nanoapp's name, joined by underscores.
# Usage: cmake -DOUT=<file> -DTAG=<tag> -DIMAGE_LABEL=<label> -P build_stamp.cmake
string(TIMESTAMP when "%a_%b_%d_%H:%M:%S_UTC_%Y" UTC)
set(stamp "${TAG}_BUILD_TS_${when}_${IMAGE_LABEL}_ORVELT")
set(text "/* Generated at build time. */\n__attribute__((visibility(\"default\"))) const char orvelt_engg_ts[] = \"${stamp}\";\n")
file(WRITE ${OUT}.new "${text}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
