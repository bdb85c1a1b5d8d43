// A list row as `list_items` answers it, for the page tests: plain defaults
// under the fields a test gives.
export const itemRow = (id, type, title, over = {}) => ({
  id,
  type,
  title,
  subtitle: '',
  provider: null,
  expires_at: null,
  group_id: null,
  tags: [],
  updated_at: 0,
  deleted: false,
  ...over,
});
