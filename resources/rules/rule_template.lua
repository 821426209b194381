-- Orvelle script rules
--
-- processEmail(email) is called once for every new message before it is stored. `email` holds:
--   email.id, email.accountId, email.folderId (absent without a folder), email.subject,
--   email.from.name, email.from.email, email.to / email.cc (lists of {name, email}),
--   email.textBody, email.htmlBody, email.preview, email.date (seconds since 1970),
--   email.isRead, email.hasAttachments, email.tags (list of texts)
--
-- Return a table with any of these keys (others are ignored):
--   isImportant = true/false, isSpam = true/false, isSubscription = true (adds the tag "订阅"),
--   tags = {"text", ...} (added when missing), priority = "low" | "normal" | "high" | "urgent"
--
-- Each rule is a function of its own; processEmail below decides which of them to use. As shipped,
-- processEmail returns an empty table, so no message is changed until you edit this file.

function isNewsletter(email)
    local subject = string.lower(email.subject or "")
    return string.find(subject, "newsletter", 1, true) ~= nil
        or string.find(subject, "unsubscribe", 1, true) ~= nil
end

function isFromBoss(email)
    return email.from.email == "boss@example.com"
end

function hasInvoice(email)
    local text = string.lower((email.subject or "") .. " " .. (email.textBody or ""))
    return string.find(text, "invoice", 1, true) ~= nil
end

function processEmail(email)
    local result = {}
    -- Examples: remove the "--" in front of a line to use it.
    -- if isNewsletter(email) then result.isSubscription = true end
    -- if isFromBoss(email) then result.isImportant = true; result.priority = "high" end
    -- if hasInvoice(email) then result.tags = {"Invoice"} end
    return result
end
