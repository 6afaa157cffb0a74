// The tunnel form shared by the add window ("AddTunnelBox.xml") and the edit window
// ("EditTunnelBox.xml"): input filters, tunnel type and encryption, sub-pair rows built in code,
// the checks of a save, and what each window writes and tells the main window. Window thread
// only; a box is owned by the function that shows it (client_dialogs.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client_app/shared/frame_window.h"

class User;
class BrookNestTunnel;

namespace zelt::app {

// A port as the form accepts it: 1 to 65535, digits only, no leading zero.
bool IsValidPortText(const std::wstring& text);

// The text of message 2041: switch state, id, then the added and removed pairs as four port
// lists ("[8080,0]", "[0]" when empty), comparing the tunnel's ports before and after.
std::wstring TunnelEditText(int switch_state, std::int64_t id, const std::wstring& old_client,
                            const std::wstring& old_server, const std::vector<std::wstring>& client,
                            const std::vector<std::wstring>& server, int tunnel_type);

class TunnelFormBox : public FrameWindow {
 public:
  TunnelFormBox(User* session, BrookNestTunnel* tunnel);

  int tunnel_type() const { return type_; }
  int sub_pair_count() const { return rows_; }

 protected:
  struct FormValues {
    std::wstring name, server_id, server_addr, server_ports, client_addr, client_ports;
    std::vector<std::wstring> servers, clients;
  };

  void Notify(TNotifyUI& msg) override;
  void OnClick(TNotifyUI& msg) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

  // Posted to itself by a row's delete button: wParam is the row number.
  static constexpr UINT kMsgDeleteSubPair = WM_USER + 100;

  virtual void OnOpen() = 0;
  virtual bool SameName(const std::wstring& group, const std::wstring& user,
                        const std::wstring& name) = 0;
  virtual bool Write(const std::wstring& group, const std::wstring& user,
                     const FormValues& values) = 0;
  virtual void AfterSave(const FormValues& values) = 0;

  CEditUI* Edit(const std::wstring& name);
  void SetFrame(const std::wstring& name, bool valid);
  void SetServerEditState(CEditUI* edit);
  void ApplyType();
  void ShowSubPairArea(bool shown);
  void UpdateCount();
  void ClearSubPairs();
  bool AddSubPair(const std::wstring& server, const std::wstring& client);
  void DeleteSubPair(int k);
  void Save();

  User* session_;            // not owned
  BrookNestTunnel* tunnel_;  // not owned
  int type_ = 0;             // 0 TCP, 1 HTTP proxy
  int encrypt_ = 0;
  int rows_ = 0;     // sub-pair rows shown (0 to 15)
  int highest_ = 0;  // highest row number used; numbers of deleted rows are not reused
};

class AddTunnelBox : public TunnelFormBox {
 public:
  using TunnelFormBox::TunnelFormBox;

 protected:
  CDuiString GetSkinFile() override { return L"AddTunnelBox.xml"; }
  void OnOpen() override;
  bool SameName(const std::wstring& group, const std::wstring& user,
                const std::wstring& name) override;
  bool Write(const std::wstring& group, const std::wstring& user,
             const FormValues& values) override;
  void AfterSave(const FormValues& values) override;

 private:
  int row_to_select_ = 0;
};

class EditTunnelBox : public TunnelFormBox {
 public:
  EditTunnelBox(User* session, BrookNestTunnel* tunnel, std::wstring id_text, int row,
                int switch_state)
      : TunnelFormBox(session, tunnel),
        id_text_(std::move(id_text)),
        row_(row),
        switch_state_(switch_state) {}

 protected:
  CDuiString GetSkinFile() override { return L"EditTunnelBox.xml"; }
  void OnOpen() override;
  bool SameName(const std::wstring& group, const std::wstring& user,
                const std::wstring& name) override;
  bool Write(const std::wstring& group, const std::wstring& user,
             const FormValues& values) override;
  void AfterSave(const FormValues& values) override;

 private:
  std::wstring id_text_;
  std::int64_t id_ = 0;
  std::wstring old_client_, old_server_;  // the port texts when the window opened
  int row_;
  int switch_state_;
};

}  // namespace zelt::app
