/*
 * Runs the openssl program once at construction for a self-signed root on the P-256 curve, then
 * twice for each signature: first a new key with its request, then the certificate the root signs
 * from that request. The root's key and the numbered request and extension files stay in the
 * temporary folder and go with it.
 */
#include "tests/support/certificate_authority.h"

#include <QFile>
#include <QProcess>

CertificateAuthority::CertificateAuthority(const QString& name) {
  made_ = OpenSsl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-keyout", folder_.filePath("root.key"), "-out", root(), "-days", "2",
                   "-subj", "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE",
                   "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

bool CertificateAuthority::Sign(const QString& common_name, bool server, const QString& certificate,
                                const QString& key) {
  // The first call uses request-1.csr and extensions-1.cnf. The counter goes up here, so the next
  // line must come after this one to share its number.
  const QString request = folder_.filePath(QString("request-%1.csr").arg(++signed_));
  const QString extensions = folder_.filePath(QString("extensions-%1.cnf").arg(signed_));
  QFile file(extensions);
  if (!file.open(QIODevice::WriteOnly)) {
    return false;
  }
  file.write(
      server ? ("subjectAltName=DNS:" + common_name + "\nextendedKeyUsage=serverAuth\n").toUtf8()
             : QByteArray("extendedKeyUsage=clientAuth\n"));
  file.close();
  // Each step needs the files of the one before, and the first failure skips the rest.
  return OpenSsl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", key, "-out", request, "-subj", "/CN=" + common_name}) &&
         OpenSsl({"x509", "-req", "-in", request, "-CA", root(), "-CAkey",
                  folder_.filePath("root.key"), "-CAcreateserial", "-out", certificate, "-days",
                  "2", "-extfile", extensions}) &&
         QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
}

bool CertificateAuthority::OpenSsl(const QStringList& arguments) {
  QProcess openssl;
  openssl.setProcessChannelMode(QProcess::MergedChannels);
  openssl.start("openssl", arguments);
  // A program that cannot start or runs past 30 seconds fails here, before its exit code is looked
  // at.
  return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit &&
         openssl.exitCode() == 0;
}
