/*
 * Wraps libxml2 for this program's SOAP code: parsing with first-error capture and removal of
 * whitespace-only text, builders for request documents, and readers that return QStrings.
 * Documents are owned through DocumentPtr, and every node pointer handed out belongs to its
 * document. When parsing fails, a ParseResult carries a text built from the first parser error and
 * the offending source line instead of a document.
 */
#include "soap/xml_dom.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <vector>

namespace soap::xml {
namespace {

struct ParserContextDeleter final {
    void operator()(xmlParserCtxt* context) const noexcept { xmlFreeParserCtxt(context); }
};
struct BufferDeleter final {
    void operator()(xmlBuffer* buffer) const noexcept { xmlBufferFree(buffer); }
};

const char* raw(const xmlChar* text) { return reinterpret_cast<const char*>(text); }
const xmlChar* xmlText(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

QString fromXml(const xmlChar* text) { return text == nullptr ? QString() : QString::fromUtf8(raw(text)); }

// Only space, tab, CR and LF count as white space; a null content counts as white space.
bool isWhiteSpaceOnly(const xmlChar* text)
{
    if (text == nullptr)
        return true;
    for (; *text != 0; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n')
            return false;
    }
    return true;
}

// Removes every text node that holds only white space, walking the tree without recursion.
void dropWhiteSpaceText(xmlNode* root)
{
    std::vector<xmlNode*> pending{root};
    while (!pending.empty()) {
        xmlNode* node = pending.back();
        pending.pop_back();
        for (xmlNode* child = node->children; child != nullptr;) {
            // Saved before the child may be freed, because a freed node's next pointer can no
            // longer be read.
            xmlNode* next = child->next;
            // CDATA sections are kept even when they are blank. A blank text node between
            // elements, as in " <b/>", is removed.
            if (child->type == XML_TEXT_NODE && isWhiteSpaceOnly(child->content)) {
                xmlUnlinkNode(child);
                xmlFreeNode(child);
            } else if (child->type == XML_ELEMENT_NODE) {
                pending.push_back(child);
            }
            child = next;
        }
    }
}

// The first 40 characters of line `lineNumber` (1-based) of `bytes`.
QString sourceLine(const QByteArray& bytes, int lineNumber)
{
    qsizetype start = 0;
    for (int line = 1; line < lineNumber; ++line) {
        const auto end = bytes.indexOf('\n', start);
        if (end < 0)
            return {};
        start = end + 1;
    }
    auto end = bytes.indexOf('\n', start);
    if (end < 0)
        end = bytes.size();
    auto text = QString::fromUtf8(bytes.mid(start, end - start));
    // Removes the CR of CRLF line endings so that it does not end the quoted text.
    if (text.endsWith(u'\r'))
        text.chop(1);
    return text.left(40);
}

// The first error the parser reports: later ones are mostly its consequences.
struct FirstError {
    bool seen = false;
    QString reason;
    int line = 0;
};

void recordError(void* userData, xmlErrorPtr error)
{
    auto* context = static_cast<xmlParserCtxt*>(userData);
    auto* first = static_cast<FirstError*>(context->_private);
    // userData is the parser context (see parse), and its _private points to the FirstError.
    // Warnings and any error after the first are ignored.
    if (first == nullptr || first->seen || error == nullptr || error->level < XML_ERR_ERROR)
        return;
    first->seen = true;
    first->reason = error->message != nullptr ? QString::fromUtf8(error->message) : QString();
    first->line = error->line;
}

QString parseErrorText(const FirstError& first, const xmlError* last, const QByteArray& bytes)
{
    // The first recorded error is preferred, then the context's last error, then a fixed text.
    QString reason =
        first.seen
            ? first.reason
            : (last != nullptr && last->message != nullptr ? QString::fromUtf8(last->message) : QString());
    if (reason.isEmpty())
        reason = QStringLiteral("Invalid XML document");
    // libxml2 messages usually end with a line break, which would otherwise double the CR LF that
    // follows.
    while (reason.endsWith(u'\n') || reason.endsWith(u'\r'))
        reason.chop(1);
    const int line = first.seen ? first.line : (last != nullptr ? last->line : 0);
    return reason + QStringLiteral("\r\nLine: ") + QString::number(line) + QStringLiteral("\r\n") +
           sourceLine(bytes, line);
}

} // namespace

void DocumentDeleter::operator()(xmlDoc* document) const noexcept { xmlFreeDoc(document); }

ParseResult parse(const QByteArray& bytes)
{
    std::unique_ptr<xmlParserCtxt, ParserContextDeleter> context(xmlNewParserCtxt());
    if (!context)
        return {nullptr, QStringLiteral("Out of memory")};
    FirstError firstError;
    // The FirstError lives on this stack frame, so it is valid only for the duration of this call.
    context->_private = &firstError;
    context->userData = context.get();
    // Routes parser errors to recordError with the context as its user data.
    context->sax->serror = &recordError;
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // The byte count is narrowed to int.
    DocumentPtr document(xmlCtxtReadMemory(context.get(), bytes.constData(), static_cast<int>(bytes.size()),
                                           nullptr, nullptr, options));
    // A namespace error (an undeclared prefix) makes the document unusable for namespace-aware
    // reading, so it fails the parse like any other well-formedness error.
    if (!document || context->wellFormed == 0 || context->nsWellFormed == 0)
        return {nullptr, parseErrorText(firstError, xmlCtxtGetLastError(context.get()), bytes)};
    // Runs only on a document that was accepted, before it is handed out.
    dropWhiteSpaceText(reinterpret_cast<xmlNode*>(document.get()));
    return {std::move(document), QString()};
}

DocumentPtr newDocument() { return DocumentPtr(xmlNewDoc(xmlText("1.0"))); }

QByteArray serialize(xmlDoc* document)
{
    // The declaration is written by hand; a document without a root element serializes as the
    // declaration alone.
    QByteArray out = QByteArrayLiteral("<?xml version=\"1.0\"?>\n");
    if (xmlNode* root = xmlDocGetRootElement(document)) {
        std::unique_ptr<xmlBuffer, BufferDeleter> buffer(xmlBufferCreate());
        // Level 0 and format 0 add no indentation or line breaks inside the element.
        xmlNodeDump(buffer.get(), document, root, 0, 0);
        out.append(raw(xmlBufferContent(buffer.get())), xmlBufferLength(buffer.get()));
        out.append('\n');
    }
    return out;
}

xmlNode* appendElement(xmlNode* parent, xmlNs* ns, const char* localName)
{
    xmlNode* element = xmlNewDocNode(parent->doc, ns, xmlText(localName), nullptr);
    // For a document node as parent, the new element becomes the document's root element instead
    // of a child.
    if (parent->type == XML_DOCUMENT_NODE)
        xmlDocSetRootElement(parent->doc, element);
    else
        xmlAddChild(parent, element);
    return element;
}

xmlNs* declareNamespace(xmlNode* element, const QString& prefix, const QString& uri)
{
    const auto prefixUtf8 = prefix.toUtf8();
    const auto uriUtf8 = uri.toUtf8();
    // An empty prefix declares a default namespace.
    return xmlNewNs(element, xmlText(uriUtf8.constData()),
                    prefix.isEmpty() ? nullptr : xmlText(prefixUtf8.constData()));
}

void setAttribute(xmlNode* element, xmlNs* ns, const char* localName, const QString& value)
{
    const auto utf8 = value.toUtf8();
    xmlNewNsProp(element, ns, xmlText(localName), xmlText(utf8.constData()));
}

void setText(xmlNode* element, const QString& value)
{
    const auto utf8 = value.toUtf8();
    // Every existing child is removed first, so repeated calls leave exactly one text node. Its
    // content is stored as given and escaped when serialized.
    xmlNode* child = element->children;
    while (child != nullptr) {
        xmlNode* next = child->next;
        xmlUnlinkNode(child);
        xmlFreeNode(child);
        child = next;
    }
    xmlAddChild(element,
                xmlNewDocTextLen(element->doc, xmlText(utf8.constData()), static_cast<int>(utf8.size())));
}

xmlNode* documentElement(const xmlDoc* document) { return xmlDocGetRootElement(document); }

QString localName(const xmlNode* node) { return fromXml(node->name); }

QString namespaceUri(const xmlNode* node)
{
    return node->ns != nullptr ? fromXml(node->ns->href) : QString();
}

QString qualifiedName(const xmlNode* node)
{
    // An element in a default namespace, or in none, gives its bare name.
    if (node->ns != nullptr && node->ns->prefix != nullptr)
        return fromXml(node->ns->prefix) + u':' + fromXml(node->name);
    return fromXml(node->name);
}

bool isElement(const xmlNode* node) { return node != nullptr && node->type == XML_ELEMENT_NODE; }

// Compares the local name only, so an element with that name matches in any namespace.
bool hasLocalName(const xmlNode* node, const char* name)
{
    return node->name != nullptr && std::strcmp(raw(node->name), name) == 0;
}

xmlNode* firstElementChild(const xmlNode* node)
{
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            return child;
    }
    return nullptr;
}

xmlNode* nextElementSibling(const xmlNode* node)
{
    for (xmlNode* sibling = node->next; sibling != nullptr; sibling = sibling->next) {
        if (sibling->type == XML_ELEMENT_NODE)
            return sibling;
    }
    return nullptr;
}

// Counts element children only; text, comments and CDATA are skipped.
int elementChildCount(const xmlNode* node)
{
    int count = 0;
    for (const xmlNode* child = firstElementChild(node); child != nullptr; child = nextElementSibling(child))
        ++count;
    return count;
}

xmlAttr* attributeByQualifiedName(const xmlNode* element, const QString& qname)
{
    const auto wanted = qname.toUtf8();
    // Without a colon, only unprefixed attributes match. With one, the prefix as written must
    // match and the namespace URI is not consulted, so "xsi:type" does not find x:type even when x
    // binds the same URI.
    const auto colon = wanted.indexOf(':');
    for (xmlAttr* attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
        const char* name = raw(attribute->name);
        const char* prefix = attribute->ns != nullptr ? raw(attribute->ns->prefix) : nullptr;
        if (colon < 0) {
            if (prefix == nullptr && wanted == name)
                return attribute;
        } else if (prefix != nullptr && wanted.left(colon) == prefix && wanted.mid(colon + 1) == name) {
            return attribute;
        }
    }
    return nullptr;
}

xmlAttr* attributeByNamespace(const xmlNode* element, const char* localName, const char* uri)
{
    return xmlHasNsProp(element, xmlText(localName), xmlText(uri));
}

QString attributeValue(const xmlAttr* attribute)
{
    if (attribute == nullptr)
        return {};
    // An attribute normally holds one text child; entity references keep their reference text.
    if (attribute->children != nullptr && attribute->children->next == nullptr &&
        attribute->children->type == XML_TEXT_NODE)
        return fromXml(attribute->children->content);
    // inLine 0 keeps an entity reference as its reference text rather than its expansion.
    xmlChar* value = xmlNodeListGetString(attribute->doc, attribute->children, 0);
    QString text = fromXml(value);
    xmlFree(value);
    return text;
}

QString plainAttribute(const xmlNode* element, const char* localName)
{
    // A null namespace makes the lookup match only an attribute without a namespace.
    return attributeValue(xmlHasNsProp(element, xmlText(localName), nullptr));
}

QString namespaceDeclaredOn(const xmlNode* element, const QString& prefix, bool* found)
{
    const auto wanted = prefix.toUtf8();
    for (const xmlNs* ns = element->nsDef; ns != nullptr; ns = ns->next) {
        // An empty prefix looks for the default-namespace declaration.
        const bool samePrefix = ns->prefix == nullptr ? wanted.isEmpty() : wanted == raw(ns->prefix);
        if (samePrefix) {
            *found = true;
            return fromXml(ns->href);
        }
    }
    *found = false;
    return {};
}

QString nodeXml(const xmlNode* node)
{
    std::unique_ptr<xmlBuffer, BufferDeleter> buffer(xmlBufferCreate());
    // The cast is needed because xmlNodeDump takes a non-const node.
    xmlNodeDump(buffer.get(), node->doc, const_cast<xmlNode*>(node), 0, 0);
    return QString::fromUtf8(raw(xmlBufferContent(buffer.get())), xmlBufferLength(buffer.get()));
}

QString nodeText(const xmlNode* node) { return fromXml(node->content); }

std::optional<QString> plainTextContent(const xmlNode* element)
{
    const xmlNode* child = element->children;
    if (child == nullptr)
        return QString();
    // Two or more children, an element child or a comment all give nullopt; a single CDATA child
    // counts as text.
    if (child->next == nullptr && (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE))
        return nodeText(child);
    return std::nullopt;
}

} // namespace soap::xml
