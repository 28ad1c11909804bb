#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// libxml2's document types under libxml2's own names, declared without its headers: users of this
// layer hold pointers to them; only the .cpp files that walk a tree themselves include libxml2.
struct _xmlDoc;
struct _xmlNode;
struct _xmlNs;
struct _xmlAttr;
using xmlDoc = _xmlDoc;
using xmlNode = _xmlNode;
using xmlNs = _xmlNs;
using xmlAttr = _xmlAttr;

// A thin RAII layer over libxml2 with the document operations the SOAP messages and the service
// description need. Nodes are plain `xmlNode*` owned by their document; the helpers below read
// them as QString (libxml2 holds UTF-8).
namespace soap::xml {

struct DocumentDeleter final {
    void operator()(xmlDoc* document) const noexcept;
};
using DocumentPtr = std::unique_ptr<xmlDoc, DocumentDeleter>;

// Outcome of parsing: a document, or the parser's failure text (reason, CR LF, "Line: n", CR LF,
// the first 40 characters of the offending line).
struct ParseResult {
    DocumentPtr document;
    QString error;
};

// Parses bytes as a namespace-aware XML document. The encoding comes from a byte-order mark or
// the declaration, UTF-8 otherwise. No DTD is loaded, no external entity is read, no network is
// used, entity expansion stays within libxml2's default bounds, and text nodes that hold only
// white space are dropped.
ParseResult parse(const QByteArray& bytes);

// A new empty document whose declaration is version "1.0".
DocumentPtr newDocument();

// The document as UTF-8 text: `<?xml version="1.0"?>`, a line break, the document element on
// one line without indentation (characters outside ASCII written as themselves), a line break.
QByteArray serialize(xmlDoc* document);

// --- building

// Appends a child element named `localName` in namespace `ns` (nullptr: no namespace, no prefix).
xmlNode* appendElement(xmlNode* parent, xmlNs* ns, const char* localName);
// Declares prefix -> uri on `element`; declarations keep their order.
xmlNs* declareNamespace(xmlNode* element, const QString& prefix, const QString& uri);
// Sets an attribute in namespace `ns` (written with the prefix that `ns` binds).
void setAttribute(xmlNode* element, xmlNs* ns, const char* localName, const QString& value);
// Gives `element` exactly one text child holding `value`.
void setText(xmlNode* element, const QString& value);

// --- reading

// The document element; nullptr when the document has none.
xmlNode* documentElement(const xmlDoc* document);

QString localName(const xmlNode* node);
QString namespaceUri(const xmlNode* node);
QString qualifiedName(const xmlNode* node);
bool isElement(const xmlNode* node);
bool hasLocalName(const xmlNode* node, const char* name); // exact, case-sensitive

xmlNode* firstElementChild(const xmlNode* node);
xmlNode* nextElementSibling(const xmlNode* node);
int elementChildCount(const xmlNode* node);

// The attribute whose qualified name, as written, is `qname`; nullptr if there is none.
xmlAttr* attributeByQualifiedName(const xmlNode* element, const QString& qname);
// The attribute `localName` in namespace `uri`; nullptr if there is none.
xmlAttr* attributeByNamespace(const xmlNode* element, const char* localName, const char* uri);
QString attributeValue(const xmlAttr* attribute);
// The value of the attribute without namespace named `localName`; empty if absent.
QString plainAttribute(const xmlNode* element, const char* localName);

// The namespace bound to `prefix` by a declaration on `element` itself (not its ancestors);
// `found` tells whether there was one.
QString namespaceDeclaredOn(const xmlNode* element, const QString& prefix, bool* found);

// The XML text of a node: start tag, content and end tag for an element, escaped text for a
// text node, `<![CDATA[...]]>` for a CDATA section.
QString nodeXml(const xmlNode* node);

// Text of a text or CDATA node.
QString nodeText(const xmlNode* node);

// The text an element holds when its content is at most one text or CDATA node: empty for an
// element without children; nothing when it holds anything else.
std::optional<QString> plainTextContent(const xmlNode* element);

} // namespace soap::xml
