// CSGMLParser: a tokenizer for anchor files. It turns bytes into start tags with
// their attributes, end tags and text characters, and reports them through
// virtual callbacks that a subclass overrides. It knows the markup only through
// a document-type table; tags of unknown elements are skipped whole and the
// rest is text. It accepts any bytes and never fails. The whole state lives in
// the object, so input may arrive in blocks split at any byte.
//
// Beside each kept attribute value it records where the value's bytes lie in
// the whole input (offsets counted across blocks): between the quotes of a
// quoted value, the value itself when unquoted. So a writer can later replace
// exactly those bytes of the file and leave every other byte as it was.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "anchors/sgml_states.h"
#include "anchors/tag_stack.h"
#include "platform/types.h"

// One known element. Names are upper case; attribute names are sorted in the
// name order of CompareNames.
struct SGMLElement {
    const char* pszName;
    const char* const* apszAttrs;
    int nAttrs;    // at most CSGMLParser::kMaxAttrs
    int nContent;  // 1 or 7: never pushed, and an end tag of type 1 does nothing;
                   // kContentMarker: see there; any other: pushed and popped
};

// An element whose tags are only reported: its start tag when its name has
// been read, its end tag as it is met. Otherwise its tags are read as the
// tags of an unknown element (skipped to the first '>', the stack untouched,
// no attribute read, no line feed dropped), so declaring one changes nothing
// else that the callbacks see.
constexpr int kContentMarker = 8;

// The elements of one document type, sorted by name in the same order.
struct SGMLDocType {
    const SGMLElement* pElements;
    int nElements;
    const char* const* pEntities;  // reserved: references are passed on as text
    int nEntities;
};

// Byte order after mapping only A-Z to lower case: <0, 0 or >0.
int CompareNames(const char* pszA, const char* pszB);
// Binary search over the element table; nullptr when the name is unknown.
const SGMLElement* FindElement(const char* pszName, const SGMLDocType* pDocType);

class CSGMLParser {
  public:
    static constexpr int kMaxAttrs = 20;
    // Names and values are kept up to this many bytes, the rest is read and
    // dropped, so one huge tag cannot take the memory of its size; a value's
    // offsets still span all of it.
    static constexpr std::size_t kMaxToken = 64 * 1024;

    explicit CSGMLParser(const SGMLDocType* pDocType);
    virtual ~CSGMLParser() = default;
    CSGMLParser(const CSGMLParser&) = delete;
    CSGMLParser& operator=(const CSGMLParser&) = delete;

    // Feeds the next block; blocks may end anywhere.
    void Parse(const char* pBytes, int nCount);
    void ProcessChar(char c);

  protected:
    // A byte of text.
    virtual void OnChar(char) {}
    // Reserved: the tokenizer delivers text byte by byte.
    virtual void OnText(const std::string&) {}
    // An element taken off the stack.
    virtual void OnEndTag(const SGMLElement*) {}
    // Reserved: entity references reach OnChar as they stand.
    virtual void OnEntity(int) {}
    // A complete start tag; its attributes are in m_bAttrSet and m_strAttrValue,
    // where their values lie in m_nAttrValueStart and m_nAttrValueEnd.
    virtual void OnStartTag(const SGMLElement*) {}

    void StartElement();
    void EndElement(const SGMLElement* pElement);
    void FindAttribute(const std::string& strName);
    void SetAttrValue(const std::string& strValue);
    void AddToToken(char c) {
        if (m_strToken.size() < kMaxToken) m_strToken += c;
    }

    const SGMLElement* m_pElement = nullptr;
    int m_nAttr = -1;
    std::string m_strToken;
    CTagStack m_tagStack;
    SGMLState m_nState = STATE_TEXT;
    std::array<BOOL, kMaxAttrs> m_bAttrSet{};
    std::array<std::string, kMaxAttrs> m_strAttrValue;
    const SGMLDocType* m_pDocType;
    // For each attribute index: the byte offsets [start, end) of the value
    // kept in m_strAttrValue; both -1 when the attribute has no value (HREF
    // alone, or HREF= followed by '>').
    std::array<std::int64_t, kMaxAttrs> m_nAttrValueStart{};
    std::array<std::int64_t, kMaxAttrs> m_nAttrValueEnd{};

  private:
    // What a state handler did with its byte.
    enum class Step {
        done,   // the byte is used up
        again,  // the state changed and the byte is to be handled in the new state
    };

    Step HandleText(char c);
    Step HandleNewline(char c);
    Step HandleNewlineLt(char c);
    Step HandleTagName(char c);
    Step HandleEndTagName(char c);
    Step HandleTag(char c);
    Step HandleAttrName(char c);
    Step HandleAttrEnd(char c);
    Step HandleValueStart(char c);
    Step HandleValue(char c);
    Step HandleQuotedValue(char c, char cQuote);
    Step HandleAfterTag(char c);
    Step HandleSkipTag(char c);

    const char* SkipRun(const char* p, const char* pEnd);
    void CompleteStartTag();
    void AppendToValue(char c);

    std::int64_t m_nOffset = 0;       // offset of the byte being handled in the whole input
    std::int64_t m_nValueStart = -1;  // where the value being read began
};
