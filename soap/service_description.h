#pragma once

#include "soap/xml_dom.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace soap {

// The service's description (a WSDL 1.1 document) as one proxy sees it: fetched when a lookup
// first needs it and kept until the description is rebound or destroyed. Reads the endpoint of a
// service and port, the binding of that port, and the action and request namespace of a binding
// operation; searches the documents the description imports (http and https only) when the main
// document has no answer. Load failures raise DescriptionLoadError. Used by one thread at a time.
class ServiceDescription final {
public:
    // Fetches the bytes of a location (already trimmed); throws a ServiceError on failure.
    using Fetcher = std::function<QByteArray(const QString& location)>;

    // At most this many import locations are fetched for one description, whatever each one turns
    // out to hold and whether or not its fetch succeeds.
    static constexpr int kMaxImports = 16;

    // Reads every location, the main one and the imports, through `fetcher`.
    explicit ServiceDescription(Fetcher fetcher);
    ~ServiceDescription();
    Q_DISABLE_COPY_MOVE(ServiceDescription)

    // Drops any loaded description and its imports, records `location`, clears both names.
    void bindLocation(const QString& location);
    const QString& location() const { return location_; }
    void setServiceName(const QString& name) { serviceName_ = name; }
    void setPortName(const QString& name) { portName_ = name; }
    // The names as set; an empty one is replaced, after loading, by the only service (port of that
    // service) the main document names, if it names exactly one.
    QString serviceName();
    QString portName();

    bool isLoaded() const { return main_ != nullptr; }
    // Loads the description now if it is not loaded yet.
    void load();

    // The `binding` attribute of the first matching port, unchanged; empty when there is none.
    QString binding(const QString& serviceName, const QString& portName);
    // The soapAction of the binding operation; empty when the description gives none.
    QString action(const QString& bindingName, const QString& operationName);
    // The `namespace` of the binding operation's input body; empty when the description gives none.
    QString requestNamespace(const QString& bindingName, const QString& operationName);
    // The `location` of the first matching port with a SOAP address; empty when not found.
    QString endpoint(const QString& serviceName, const QString& portName);

    // True for an http or https location (scheme compared without regard to ASCII case): the only
    // locations imported, and the ones a proxy reads over the network.
    static bool isRemoteLocation(const QString& location);

    struct Document;

private:
    std::unique_ptr<Document> loadDocument(const QString& location);
    const Document& mainDocument();
    std::vector<const Document*> importedDocuments();
    // Runs `search` over the main document, then the imported ones depth-first, until it returns true.
    bool searchDocuments(const std::function<bool(const Document&)>& search);
    // Fetches the remote imports of `document` not fetched yet, depth first, within kMaxImports.
    void loadImports(const Document& document);
    const xmlNode* bindingOperation(const QString& bindingName, const QString& operationName,
                                    const Document** owner);

    Fetcher fetcher_;
    QString location_;
    QString serviceName_;
    QString portName_;
    std::unique_ptr<Document> main_;
    bool importsLoaded_ = false;
    QHash<QString, std::shared_ptr<Document>> imports_; // the imports that are WSDL definitions
    QSet<QString> fetched_;                             // every location fetched, the main one too
    int importFetches_ = 0;
};

} // namespace soap
