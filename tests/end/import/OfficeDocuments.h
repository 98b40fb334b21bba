// Office documents written by tests and benchmarks for LibreOffice to open: flat
// OpenDocument text (one XML file), whose paragraphs of the style "Break" start a
// new page, and flat presentations.
#pragma once

#include <string>

namespace testing_support {

inline std::string FlatTextDocument(const std::string& paragraphs) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles><style:style style:name="Break" style:family="paragraph">
<style:paragraph-properties fo:break-before="page"/></style:style></office:automatic-styles>
<office:body><office:text>)" +
         paragraphs + "</office:text></office:body></office:document>\n";
}

// `slides` slides, each with a text box of `lines` lines.
inline std::string FlatPresentation(int slides, int lines) {
  std::string body;
  for (int slide = 1; slide <= slides; ++slide) {
    body += "<draw:page draw:name=\"s" + std::to_string(slide) +
            "\"><draw:frame svg:x=\"2cm\" svg:y=\"2cm\" svg:width=\"24cm\" svg:height=\"14cm\"><draw:text-box>";
    for (int line = 1; line <= lines; ++line)
      body += "<text:p>Slide " + std::to_string(slide) + ", point " + std::to_string(line) +
              ": the quick brown fox jumps over the lazy dog</text:p>";
    body += "</draw:text-box></draw:frame></draw:page>";
  }
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:body><office:presentation>)" +
         body + "</office:presentation></office:body></office:document>\n";
}

}  // namespace testing_support
