// CHTMLParser: the tokenizer's subclass for anchor files. Turns its callbacks
// into element reports (by index in the document type's element table) to a
// CReferences, whose handlers build the anchors.
#pragma once

#include <string>

#include "anchors/sgml_parser.h"

class CReferences;

class CHTMLParser : public CSGMLParser {
  public:
    // pRefs is not owned.
    CHTMLParser(const SGMLDocType* pDocType, CReferences* pRefs);

  protected:
    void OnChar(char c) override;
    void OnText(const std::string&) override {}
    void OnEndTag(const SGMLElement* pElement) override;
    void OnEntity(int) override {}
    // Attributes go out in the order of the attribute table, each with where
    // its value lies in the file.
    void OnStartTag(const SGMLElement* pElement) override;

  private:
    int ElementIndex(const SGMLElement* pElement) const;

    CReferences* m_pRefs;
};
