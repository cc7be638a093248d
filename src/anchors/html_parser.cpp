/*
 * Forwards the tokenizer's callbacks to CReferences, with each element pointer turned into its
 * table index.
 */
#include "anchors/html_parser.h"

#include "anchors/references.h"

CHTMLParser::CHTMLParser(const SGMLDocType* pDocType, CReferences* pRefs)
    : CSGMLParser(pDocType), m_pRefs(pRefs) {}

int CHTMLParser::ElementIndex(const SGMLElement* pElement) const {
    // Valid only for pointers into this document type's own table, as FindElement returns them.
    return static_cast<int>(pElement - m_pDocType->pElements);
}

void CHTMLParser::OnChar(char c) {
    // Markers are never pushed on the stack, so heading text outside an open A arrives as -1.
    int nElement = m_tagStack.IsEmpty() ? -1 : ElementIndex(m_tagStack.Top());
    m_pRefs->OnElementText(c, nElement);
}

void CHTMLParser::OnEndTag(const SGMLElement* pElement) {
    m_pRefs->OnElementEnd(ElementIndex(pElement));
}

void CHTMLParser::OnStartTag(const SGMLElement* pElement) {
    int nElement = ElementIndex(pElement);
    // Must precede the attributes: for an A it creates the anchor they fill.
    m_pRefs->OnElementStart(nElement);
    for (int k = 0; k < pElement->nAttrs; ++k) {
        if (m_bAttrSet[k]) {
            m_pRefs->OnElementAttribute(nElement, k, m_strAttrValue[k], m_nAttrValueStart[k],
                                        m_nAttrValueEnd[k]);
        }
    }
}
