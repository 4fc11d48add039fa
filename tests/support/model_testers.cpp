// Qt's model tester on every model of the program that a view shows in the
// window tests, in the mode that stops the test at the first fault. Linked into each window test,
// so that every model the window has, and any it gains later, is checked
// through every change the tests drive, without a line in any test.
//
// A view makes its selection model, as a child of its own, the moment it is
// given a model, before it reads any row of it: that is where the tester is
// put on, so that it sees the model's first reset as well.

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace {

class ModelTesters : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded) {
            if (const auto* view = qobject_cast<QAbstractItemView*>(watched)) {
                _attach(view->model());
            }
        }
        return false;
    }

  private:
    static void _attach(QAbstractItemModel* model) {
        // Only the program's own models: those of Qt's widgets (a combo box's
        // items, a file dialog's folders) are Qt's to test, and a file
        // dialog's nest changes in a way the tester refuses.
        if (model == nullptr ||
            !QLatin1String(model->metaObject()->className())
                 .startsWith(QLatin1String("ondrel::")) ||
            model->findChild<QAbstractItemModelTester*>(QString(), Qt::FindDirectChildrenOnly)) {
            return;
        }
        new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::Fatal,
                                     model);
    }
};

void install_model_testers() {
    QCoreApplication::instance()->installEventFilter(
        new ModelTesters(QCoreApplication::instance()));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(install_model_testers)
