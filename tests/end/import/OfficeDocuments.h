// Office documents written by tests and benchmarks for LibreOffice to open: flat
// OpenDocument text (one XML file), whose paragraphs of the style "Break" start a
// new page.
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

}  // namespace testing_support
