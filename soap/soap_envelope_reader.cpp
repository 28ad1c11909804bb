/*
 * Decodes the body of a SOAP reply into CallValues, throwing ReplyError or RemoteFault when it
 * cannot. readReply parses the bytes and checks that the root is an Envelope in the SOAP 1.1 or
 * 1.2 envelope namespace. It then walks the Envelope's element children: each Header entry is
 * checked for mustUnderstand, and the Body's first element is either turned into a RemoteFault or
 * decoded as the success element. Values are read as text or integers, and an href is followed to
 * the element carrying the matching id. One IdTable per reply serves every value, and it is built
 * only when the first href is looked up.
 */
#include "soap/soap_envelope_reader.h"

#include "soap/integer_text.h"
#include "soap/service_errors.h"
#include "soap/xml_dom.h"
#include "wire/ascii_case.h"
#include "wire/soap_namespaces.h"

#include <QHash>

#include <libxml/tree.h>

#include <cstring>
#include <vector>

namespace soap {
namespace {

const char* raw(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

// Elements carrying an unprefixed "id" attribute, keyed "#" + id; built on the first href.
class IdTable final {
public:
    explicit IdTable(xmlDoc* document)
        : document_(document)
    {}

    // Builds the table on the first call and then only looks keys up; a key without a matching
    // element gives nullptr. For example, href="#r1" finds the element carrying id="r1".
    xmlNode* find(const QString& key)
    {
        if (!built_)
            build();
        return table_.value(key, nullptr);
    }

private:
    void build()
    {
        // Set before the walk, so the tree is walked at most once per table.
        built_ = true;
        // Pre-order walk: the document node first, each node's children in order.
        std::vector<xmlNode*> pending{reinterpret_cast<xmlNode*>(document_)};
        while (!pending.empty()) {
            xmlNode* node = pending.back();
            pending.pop_back();
            if (node->type == XML_ELEMENT_NODE) {
                // A qualified name without a colon matches only an attribute written without a
                // prefix, so x:id is not indexed.
                if (xmlAttr* id = xml::attributeByQualifiedName(node, QStringLiteral("id"))) {
                    const auto key = u'#' + xml::attributeValue(id);
                    // With duplicate ids, the first element in document order keeps the key.
                    if (!table_.contains(key))
                        table_.insert(key, node);
                }
            }
            std::vector<xmlNode*> children;
            for (xmlNode* child = node->children; child != nullptr; child = child->next) {
                if (child->type == XML_ELEMENT_NODE)
                    children.push_back(child);
            }
            // Children are pushed in reverse so that the first child is popped next, which keeps
            // the walk in document order and makes the first-wins rule hold.
            pending.insert(pending.end(), children.rbegin(), children.rend());
        }
    }

    xmlDoc* document_;
    bool built_ = false;
    QHash<QString, xmlNode*> table_;
};

// Accepts "1", or "true" in any ASCII case, so "TRUE" is true; "0", "yes" and an empty value are
// false.
bool isTrueFlag(const QString& value)
{
    return value == u'1' || wire::equalsIgnoringAsciiCase(value, u"true");
}

bool isNil(const xmlNode* element)
{
    // xsi:NULL is consulted only when xsi:nil is absent, so nil="false" together with NULL="true"
    // gives false.
    xmlAttr* nil = xml::attributeByNamespace(element, "nil", wire::ns::kXsi);
    if (nil == nullptr)
        nil = xml::attributeByNamespace(element, "NULL", wire::ns::kXsi);
    return nil != nullptr && isTrueFlag(xml::attributeValue(nil));
}

// A single text child yields its unescaped text. Any other content is serialized child by child,
// so markup is kept: children "1<2" and <b/> give "1&lt;2<b/>". No children gives an empty string.
QString valueText(const xmlNode* element)
{
    const xmlNode* child = element->children;
    if (child == nullptr)
        return {};
    if (child->next == nullptr && child->type == XML_TEXT_NODE)
        return xml::nodeText(child);
    QString text;
    for (; child != nullptr; child = child->next)
        text += xml::nodeXml(child);
    return text;
}

// When href names an id that no element carries, the referencing element itself is decoded.
void decodeValue(xmlNode* element, wire::ParameterType type, IdTable& ids, Value& target)
{
    xmlNode* data = element;
    if (xmlAttr* href = xml::attributeByQualifiedName(element, QStringLiteral("href"))) {
        if (xmlNode* found = ids.find(xml::attributeValue(href)))
            data = found;
    }
    if (type == wire::ParameterType::Text) {
        target = valueText(data);
        return;
    }
    // Only integers treat nil as 0; for a text value, nil yields the element's own text, usually
    // empty.
    const QString text = isNil(data) ? QStringLiteral("0") : trimControlAndSpace(valueText(data));
    const auto number = parseIntegerText(text);
    // A value that is not an integer, such as "12a", fails the whole reply with the trimmed text
    // quoted.
    if (!number)
        throw ReplyError(QStringLiteral("''") + text + QStringLiteral("'' is not a valid integer value"));
    target = *number;
}

// An only element child is taken whatever its name. Otherwise the earliest child whose local name
// equals a non-empty return name, ignoring ASCII case, is taken. A response with no element
// children reaches the throw.
xmlNode* findReturnElement(xmlNode* response)
{
    if (xml::elementChildCount(response) == 1)
        return xml::firstElementChild(response);
    const auto candidates = wire::returnElementNames();
    for (xmlNode* child = xml::firstElementChild(response); child != nullptr;
         child = xml::nextElementSibling(child)) {
        const auto name = xml::localName(child);
        for (const auto& candidate : candidates) {
            if (!candidate.isEmpty() && wire::equalsIgnoringAsciiCase(name, candidate))
                return child;
        }
    }
    throw ReplyError(
        QStringLiteral("SOAP Response Packet: element matching function return not found, received \"") +
        xml::nodeXml(response) + u'"');
}

void decodeSuccess(xmlNode* response, const wire::Operation& operation, CallValues& values, IdTable& ids)
{
    xmlNode* returnElement = findReturnElement(response);
    // Tracks out-parameters already decoded, so a repeated element cannot overwrite the first one.
    std::vector<bool> filled(operation.parameters.size(), false);
    if (values.parameters.size() < operation.parameters.size())
        values.parameters.resize(operation.parameters.size());
    for (xmlNode* child = xml::firstElementChild(response); child != nullptr;
         child = xml::nextElementSibling(child)) {
        // The return element is never matched against parameter names, even if a parameter has the
        // same name.
        if (child == returnElement) {
            Value result = values.result;
            // Decoded as text, so decodeValue always stores a QString, which makes the std::get
            // below succeed.
            decodeValue(child, wire::ParameterType::Text, ids, result);
            values.result = std::get<QString>(result);
            continue;
        }
        const auto name = xml::localName(child);
        for (std::size_t i = 0; i < operation.parameters.size(); ++i) {
            const auto& parameter = operation.parameters[i];
            // Parameter names match exactly and case-sensitively, unlike return names.
            if (parameter.name != name)
                continue;
            if (parameter.direction == wire::Direction::Out && !filled[i]) {
                filled[i] = true;
                decodeValue(child, parameter.type, ids, values.parameters[i]);
            }
            // Stops at the first parameter with this name, even when it is an in-parameter, in
            // which case the element is ignored.
            break;
        }
    }
}

// Text of a fault part: empty without children, the text of a single text or CDATA child.
QString faultPartText(const xmlNode* element)
{
    auto text = xml::plainTextContent(element);
    if (!text)
        throw ReplyError(QStringLiteral("Element \"") + xml::qualifiedName(element) +
                         QStringLiteral("\" does not contain a single text node"));
    return std::move(*text);
}

// Parts are matched by local name ignoring ASCII case; a later duplicate replaces an earlier one.
// Missing parts become empty strings, and the detail part keeps its XML, tags included.
[[noreturn]] void decodeFault(const xmlNode* fault)
{
    const xmlNode* code = nullptr;
    const xmlNode* string = nullptr;
    const xmlNode* actor = nullptr;
    const xmlNode* detail = nullptr;
    for (const xmlNode* child = xml::firstElementChild(fault); child != nullptr;
         child = xml::nextElementSibling(child)) {
        const auto name = xml::localName(child);
        if (wire::equalsIgnoringAsciiCase(name, u"faultcode"))
            code = child;
        else if (wire::equalsIgnoringAsciiCase(name, u"faultstring"))
            string = child;
        else if (wire::equalsIgnoringAsciiCase(name, u"detail"))
            detail = child;
        else if (wire::equalsIgnoringAsciiCase(name, u"faultactor"))
            actor = child;
    }
    // The faultstring is checked first, so its error is the one reported when several parts hold
    // markup.
    QString message = string != nullptr ? faultPartText(string) : QString();
    QString faultCode = code != nullptr ? faultPartText(code) : QString();
    QString faultActor = actor != nullptr ? faultPartText(actor) : QString();
    QString faultDetail = detail != nullptr ? xml::nodeXml(detail) : QString();
    throw RemoteFault(std::move(message), std::move(faultCode), std::move(faultActor),
                      std::move(faultDetail));
}

// Throws a RemoteFault with code "MustUnderstand" for the first entry whose mustUnderstand is "1"
// or "true". Only an attribute written without a prefix is found by this lookup.
void checkHeaderEntries(const xmlNode* header)
{
    for (const xmlNode* entry = xml::firstElementChild(header); entry != nullptr;
         entry = xml::nextElementSibling(entry)) {
        xmlAttr* mustUnderstand = xml::attributeByQualifiedName(entry, QStringLiteral("mustUnderstand"));
        if (mustUnderstand != nullptr && isTrueFlag(xml::attributeValue(mustUnderstand)))
            throw RemoteFault(
                QStringLiteral("Soap header ") + xml::localName(entry) +
                    QStringLiteral(" with attribute 'mustUnderstand' set to true was not handled"),
                QStringLiteral("MustUnderstand"));
    }
}

} // namespace

void readReply(const QByteArray& replyBody, const wire::Operation& operation, CallValues& values)
{
    auto parsed = xml::parse(replyBody);
    if (!parsed.document)
        throw ReplyError(parsed.error);
    // The parse succeeded, so only a document without a root element reaches the empty-root check.
    xmlNode* envelope = xmlDocGetRootElement(parsed.document.get());
    if (envelope == nullptr)
        throw ReplyError(QStringLiteral("Invalid SOAP Response"));
    // An Envelope without a namespace compares as "", which matches neither envelope URI.
    const char* envelopeNs = envelope->ns != nullptr ? raw(envelope->ns->href) : "";
    if (!xml::hasLocalName(envelope, "Envelope") || (std::strcmp(envelopeNs, wire::ns::kSoapEnvelope) != 0 &&
                                                     std::strcmp(envelopeNs, wire::ns::kSoap12Envelope) != 0))
        throw ReplyError(QStringLiteral("DocumentElement %1:%2 expected, %3:%4 found")
                             .arg(QString::fromLatin1(wire::ns::kSoapEnvelope), QStringLiteral("Envelope"),
                                  xml::namespaceUri(envelope), xml::localName(envelope)));
    // Whitespace-only text was dropped during parsing, so an Envelope holding only white space
    // counts as empty.
    if (envelope->children == nullptr)
        throw ReplyError(QStringLiteral("Invalid SOAP response: the Envelope is empty"));

    IdTable ids(parsed.document.get());
    bool headerSeen = false;
    bool bodySeen = false;
    // Children other than Header and Body are ignored, and their namespaces are not checked. The
    // order is the document's: a Body placed before its Header is decoded, or throws its fault,
    // before the header is checked.
    for (xmlNode* child = xml::firstElementChild(envelope); child != nullptr;
         child = xml::nextElementSibling(child)) {
        if (xml::hasLocalName(child, "Header")) {
            if (headerSeen)
                throw ReplyError(QStringLiteral("Invalid SOAP response"));
            headerSeen = true;
            checkHeaderEntries(child);
        } else if (xml::hasLocalName(child, "Body")) {
            if (bodySeen)
                throw ReplyError(QStringLiteral("Invalid SOAP response"));
            bodySeen = true;
            xmlNode* response = xml::firstElementChild(child);
            // A Body holding no element fails. A reply without any Body returns normally and
            // leaves values as they were.
            if (response == nullptr)
                throw ReplyError(QStringLiteral("Invalid SOAP response: the Body holds no element"));
            if (xml::hasLocalName(response, "Fault"))
                decodeFault(response);
            decodeSuccess(response, operation, values, ids);
        }
    }
}

} // namespace soap
