/*
 * Loads a WSDL 1.1 description through the fetcher and answers lookups of a port's binding and
 * SOAP address, and of a binding operation's soapAction and input-body namespace. The main
 * document is fetched and parsed on the first lookup and kept in main_. The remote imports are
 * fetched on first need, recursively, each location once and at most kMaxImports in all. Every
 * lookup goes through searchDocuments, which tries the main document and then the documents
 * importedDocuments lists, stopping at the first hit. bindLocation resets all of this, so the next
 * lookup reloads.
 */
#include "soap/service_description.h"

#include "soap/integer_text.h"
#include "soap/service_errors.h"
#include "wire/ascii_case.h"
#include "wire/soap_namespaces.h"

#include <libxml/tree.h>

#include <cstring>

namespace soap {

// The parsed tree together with what loading read from its root. definitions and importLocations
// are filled only when the root is a WSDL definitions element, and definitions is a node of this
// document's own tree.
struct ServiceDescription::Document {
    xml::DocumentPtr document;
    xmlNode* definitions = nullptr; // the root when it is WSDL definitions, else nullptr
    QString targetNamespace;
    QStringList importLocations;
};

namespace {

// An element named `localName` in the namespace `namespaceUri`.
bool isElementIn(const xmlNode* node, const char* namespaceUri, const char* localName)
{
    // The namespace URI must match byte for byte, unlike the ASCII-case-insensitive comparison
    // nameMatches uses; an element without a namespace never matches.
    return xml::isElement(node) && node->ns != nullptr && xml::hasLocalName(node, localName) &&
           std::strcmp(reinterpret_cast<const char*>(node->ns->href), namespaceUri) == 0;
}

bool isWsdlElement(const xmlNode* node, const char* localName)
{
    return isElementIn(node, wire::ns::kWsdl, localName);
}

// Element children of `parent` that are WSDL elements named `localName`, in document order.
template <typename Visit> bool forEachWsdlChild(const xmlNode* parent, const char* localName, Visit visit)
{
    for (const xmlNode* child = xml::firstElementChild(parent); child != nullptr;
         child = xml::nextElementSibling(child)) {
        // A visitor that returns true ends the walk and makes the result true, so this doubles as
        // a search; collecting visitors return false to see every child.
        if (isWsdlElement(child, localName) && visit(child))
            return true;
    }
    return false;
}

// The first element child of `parent` named `localName` in the namespace `namespaceUri`, or null.
const xmlNode* firstChildIn(const xmlNode* parent, const char* namespaceUri, const char* localName)
{
    for (const xmlNode* child = xml::firstElementChild(parent); child != nullptr;
         child = xml::nextElementSibling(child)) {
        if (isElementIn(child, namespaceUri, localName))
            return child;
    }
    return nullptr;
}

const xmlNode* soapBindingChild(const xmlNode* parent, const char* localName)
{
    return firstChildIn(parent, wire::ns::kWsdlSoap, localName);
}

const xmlNode* wsdlChild(const xmlNode* parent, const char* localName)
{
    return firstChildIn(parent, wire::ns::kWsdl, localName);
}

struct SplitName {
    bool hasPrefix = false;
    QString prefix;
    QString local;
};

// Splits at the first colon: "a:b:c" gives prefix "a" and local "b:c", and ":x" has an empty
// prefix that still counts as present.
SplitName splitName(const QString& name)
{
    const auto colon = name.indexOf(u':');
    if (colon < 0)
        return {false, QString(), name};
    return {true, name.left(colon), name.mid(colon + 1)};
}

QString loadErrorText(const QString& location, const QString& inner)
{
    return QStringLiteral("Unable to load WSDL File/Location: %1.  Error [%2]").arg(location, inner);
}

} // namespace

// A name from `document` matches a wanted name when the local parts are equal (with case) and the
// prefixes are equal or stand for namespaces equal without regard to case. No prefix stands for
// the target namespace, a prefix for the namespace declared for it on `definitions`.
static bool nameMatches(const ServiceDescription::Document& document, const QString& name,
                        const QString& wanted)
{
    const auto a = splitName(name);
    const auto b = splitName(wanted);
    if (a.local != b.local)
        return false;
    // Names spelled identically match without any namespace lookup, even when a prefix is
    // undeclared.
    if (a.hasPrefix == b.hasPrefix && a.prefix == b.prefix)
        return true;
    // Both names are resolved on the document being searched, even when `wanted` came from another
    // document. Example: with targetNamespace "urn:a" and tns declared as "URN:A", "tns:Port"
    // matches "Port".
    const auto namespaceOf = [&document](const SplitName& split) {
        if (!split.hasPrefix)
            return document.targetNamespace;
        bool found = false;
        return xml::namespaceDeclaredOn(document.definitions, split.prefix, &found);
    };
    return wire::equalsIgnoringAsciiCase(namespaceOf(a), namespaceOf(b));
}

// Calls `visit` for each port named `portName` of a service named `serviceName` in `document`,
// in document order, until it returns true.
template <typename Visit>
static bool forEachNamedPort(const ServiceDescription::Document& document, const QString& serviceName,
                             const QString& portName, Visit visit)
{
    // A service whose port visit succeeds returns true, which also stops the walk over services;
    // services with other names are passed over by returning false.
    return forEachWsdlChild(document.definitions, "service", [&](const xmlNode* service) {
        if (!nameMatches(document, xml::plainAttribute(service, "name"), serviceName))
            return false;
        return forEachWsdlChild(service, "port", [&](const xmlNode* port) {
            return nameMatches(document, xml::plainAttribute(port, "name"), portName) && visit(port);
        });
    });
}

ServiceDescription::ServiceDescription(Fetcher fetcher)
    : fetcher_(std::move(fetcher))
{}

ServiceDescription::~ServiceDescription() = default;

bool ServiceDescription::isRemoteLocation(const QString& location)
{
    return wire::equalsIgnoringAsciiCase(QStringView(location).left(7), u"http://") ||
           wire::equalsIgnoringAsciiCase(QStringView(location).left(8), u"https://");
}

void ServiceDescription::bindLocation(const QString& location)
{
    // The names are cleared here too, so setServiceName and setPortName take effect only when
    // called after binding.
    main_.reset();
    imports_.clear();
    importsLoaded_ = false;
    fetched_.clear();
    importFetches_ = 0;
    location_ = location;
    serviceName_.clear();
    portName_.clear();
}

std::unique_ptr<ServiceDescription::Document> ServiceDescription::loadDocument(const QString& location)
{
    const auto trimmed = trimControlAndSpace(location);
    QByteArray bytes;
    try {
        bytes = fetcher_(trimmed);
    } catch (const ServiceAbort&) {
        throw;
    } catch (const ServiceError& error) {
        throw DescriptionLoadError(loadErrorText(location, error.message()));
    }
    if (bytes.isEmpty())
        throw DescriptionLoadError(loadErrorText(location, QStringLiteral("Empty document")));
    auto parsed = xml::parse(bytes);
    if (!parsed.document)
        throw DescriptionLoadError(loadErrorText(location, parsed.error));

    auto document = std::make_unique<Document>();
    document->document = std::move(parsed.document);
    xmlNode* root = xmlDocGetRootElement(document->document.get());
    // A root that is not WSDL definitions still yields a Document, with definitions null;
    // mainDocument rejects it and loadImports skips it.
    if (isWsdlElement(root, "definitions")) {
        document->definitions = root;
        document->targetNamespace = xml::plainAttribute(root, "targetNamespace");
        forEachWsdlChild(root, "import", [&document](const xmlNode* import) {
            document->importLocations.append(xml::plainAttribute(import, "location"));
            return false;
        });
    }
    return document;
}

void ServiceDescription::load()
{
    // When loadDocument throws, main_ stays empty, so the next call fetches again.
    if (!main_)
        main_ = loadDocument(location_);
}

const ServiceDescription::Document& ServiceDescription::mainDocument()
{
    load();
    // The non-WSDL document stays in main_, so later calls throw the same error without fetching
    // again.
    if (main_->definitions == nullptr)
        throw DescriptionLoadError(
            loadErrorText(location_, QStringLiteral("The document element is not WSDL definitions")));
    return *main_;
}

void ServiceDescription::loadImports(const Document& document)
{
    for (const auto& location : document.importLocations) {
        const auto trimmed = trimControlAndSpace(location);
        // Only remote documents are imported: a description never makes the client read a local
        // file. A location is fetched once, whatever it held; that also ends every import cycle.
        if (!isRemoteLocation(trimmed) || fetched_.contains(trimmed))
            continue;
        // Counts fetch attempts. Once importFetches_ reaches the limit, this level returns, and
        // the parent levels stop at their next new remote location because the counter never
        // drops.
        if (importFetches_ >= kMaxImports)
            return;
        ++importFetches_;
        fetched_.insert(trimmed);
        // A failing import throws out of the lookup that triggered it. Its location is already in
        // fetched_ and importsLoaded_ is already set, so it is not fetched again until
        // bindLocation.
        std::shared_ptr<Document> imported = loadDocument(trimmed);
        // Imports that are not WSDL definitions are not stored, and their own imports are not
        // followed.
        if (imported->definitions == nullptr)
            continue;
        imports_.insert(trimmed, imported);
        loadImports(*imported);
    }
}

std::vector<const ServiceDescription::Document*> ServiceDescription::importedDocuments()
{
    const Document& main = mainDocument();
    if (!importsLoaded_) {
        importsLoaded_ = true;
        // Marking the main location as fetched keeps an import that points back at it from
        // fetching it a second time.
        fetched_.insert(trimControlAndSpace(location_));
        loadImports(main);
    }
    std::vector<const Document*> documents;
    // Lists, in the main document's order, those of its own import locations that loaded as WSDL
    // definitions; a location listed twice appears twice.
    for (const auto& location : main.importLocations) {
        const auto found = imports_.constFind(trimControlAndSpace(location));
        if (found != imports_.constEnd())
            documents.push_back(found->get());
    }
    return documents;
}

QString ServiceDescription::serviceName()
{
    if (!serviceName_.isEmpty())
        return serviceName_;
    const Document& main = mainDocument();
    QStringList names;
    forEachWsdlChild(main.definitions, "service", [&names](const xmlNode* service) {
        names.append(xml::plainAttribute(service, "name"));
        return false;
    });
    // Zero or several services give an empty name. The found name is not cached, so each call
    // rescans the main document.
    return names.size() == 1 ? names.first() : QString();
}

QString ServiceDescription::portName()
{
    if (!portName_.isEmpty())
        return portName_;
    const Document& main = mainDocument();
    const QString service = serviceName();
    QStringList names;
    forEachWsdlChild(main.definitions, "service", [&](const xmlNode* node) {
        if (!nameMatches(main, xml::plainAttribute(node, "name"), service))
            return false;
        forEachWsdlChild(node, "port", [&names](const xmlNode* port) {
            names.append(xml::plainAttribute(port, "name"));
            return false;
        });
        // Stopping at the first service with the matching name means only that service's ports are
        // counted.
        return true;
    });
    return names.size() == 1 ? names.first() : QString();
}

bool ServiceDescription::searchDocuments(const std::function<bool(const Document&)>& search)
{
    if (search(mainDocument()))
        return true;
    // importedDocuments is reached only when the main document has no answer, so imports are
    // fetched only on such a miss.
    for (const Document* imported : importedDocuments()) {
        if (search(*imported))
            return true;
    }
    return false;
}

QString ServiceDescription::binding(const QString& serviceName, const QString& portName)
{
    QString result;
    searchDocuments([&](const Document& document) {
        return forEachNamedPort(document, serviceName, portName, [&](const xmlNode* port) {
            // The attribute is returned with its prefix, as in "tns:SomeBinding"; action and
            // requestNamespace later resolve that prefix through nameMatches.
            result = xml::plainAttribute(port, "binding");
            return true;
        });
    });
    return result;
}

const xmlNode* ServiceDescription::bindingOperation(const QString& bindingName, const QString& operationName,
                                                    const Document** owner)
{
    const xmlNode* result = nullptr;
    searchDocuments([&](const Document& document) {
        return forEachWsdlChild(document.definitions, "binding", [&](const xmlNode* binding) {
            if (!nameMatches(document, xml::plainAttribute(binding, "name"), bindingName))
                return false;
            return forEachWsdlChild(binding, "operation", [&](const xmlNode* operation) {
                if (!nameMatches(document, xml::plainAttribute(operation, "name"), operationName))
                    return false;
                // owner points at the document holding the match, and it is left untouched when
                // none is found.
                result = operation;
                *owner = &document;
                return true;
            });
        });
    });
    return result;
}

QString ServiceDescription::action(const QString& bindingName, const QString& operationName)
{
    const Document* owner = nullptr;
    const xmlNode* operation = bindingOperation(bindingName, operationName, &owner);
    if (operation == nullptr)
        return {};
    const xmlNode* soapOperation = soapBindingChild(operation, "operation");
    // The soap:operation child must be in the WSDL SOAP binding namespace. Without it the result
    // is empty, which chooseAction treats as no action and replaces with the default.
    return soapOperation != nullptr ? xml::plainAttribute(soapOperation, "soapAction") : QString();
}

QString ServiceDescription::requestNamespace(const QString& bindingName, const QString& operationName)
{
    const Document* owner = nullptr;
    const xmlNode* operation = bindingOperation(bindingName, operationName, &owner);
    if (operation == nullptr)
        return {};
    const xmlNode* input = wsdlChild(operation, "input");
    const xmlNode* body = input != nullptr ? soapBindingChild(input, "body") : nullptr;
    // Both wsdl:input and its soap:body must be present; a gap at either step gives the empty
    // text.
    return body != nullptr ? xml::plainAttribute(body, "namespace") : QString();
}

QString ServiceDescription::endpoint(const QString& serviceName, const QString& portName)
{
    QString result;
    searchDocuments([&](const Document& document) {
        return forEachNamedPort(document, serviceName, portName, [&](const xmlNode* port) {
            const xmlNode* address = soapBindingChild(port, "address");
            // A matching port without a SOAP address does not end the search; later ports and
            // documents are still tried.
            if (address == nullptr)
                return false;
            result = xml::plainAttribute(address, "location");
            return true;
        });
    });
    return result;
}

} // namespace soap
