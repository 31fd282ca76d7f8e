#pragma once

#include <QString>
#include <QTemporaryDir>

// A throwaway certificate authority, made with the openssl program in a temporary folder, and
// the certificates it signs: a server's for its host name, a client's for its role. Keys have no
// pass phrase and are readable by their owner alone, as libpq and the server ask.
class CertificateAuthority {
 public:
  explicit CertificateAuthority(const QString& name);

  bool made() const { return made_; }
  // The authority's own certificate, the root a peer trusts.
  QString root() const { return folder_.filePath("root.crt"); }
  // Its key, with which the line's owner signs a station's certificate.
  QString key() const { return folder_.filePath("root.key"); }

  // Signs a certificate for `common_name` (a server's host name, also its subject alternative
  // name, or a client's role); writes it and its key where they are named.
  bool Sign(const QString& common_name, bool server, const QString& certificate,
            const QString& key);

 private:
  bool OpenSsl(const QStringList& arguments);

  QTemporaryDir folder_;
  bool made_ = false;
  int signed_ = 0;
};
