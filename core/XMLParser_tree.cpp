// The XML reader's tag tree: tags and child lists, which come from slabs the
// parser owns; linking each item into the tree as it is handed out, where the
// nesting of start and end tags and the place of each item are checked; and
// freeing a tree or a whole document without recursion.
#include "core/XMLParser_internal.h"

#include <cstddef>
#include <new>
#include <type_traits>

using namespace xmlparser_internal;

XMLTag::~XMLTag() {
    delete Attributes;
}

XMLTag* XMLTag::GetFirstChild() const noexcept {
    return Children ? Children->First : nullptr;
}

XMLParser::TagArena::TagArena(size_t blockSize, size_t keptSlabs) noexcept
    : m_blockSize((blockSize + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1)),
      m_keptSlabs(keptSlabs) {}

void* XMLParser::TagArena::Allocate() {
    const size_t size = m_blockSize;
    if (m_used + size > kSlabSize) {
        // Not zeroed: every tag and list is constructed in place, and zeroing
        // a fresh slab costs as much again as filling it with tags.
        if (m_reuse == m_slabs.size())
            m_slabs.push_back(std::make_unique_for_overwrite<unsigned char[]>(kSlabSize));
        ++m_reuse;
        m_used = 0;
    }
    void* at = m_slabs[m_reuse - 1].get() + m_used;
    m_used += size;
    return at;
}

void XMLParser::TagArena::Release() noexcept {
    // Some slabs stay for the next load, which is often of the same document;
    // the rest of a large document's go.
    if (m_slabs.size() > m_keptSlabs) m_slabs.resize(m_keptSlabs);
    m_reuse = 0;
    m_used = kSlabSize;
}

// Newest block first. Every full slab holds as many blocks as fit, the last
// one in use m_used bytes.
template <class F> void XMLParser::TagArena::ForEach(F&& visit) noexcept {
    for (size_t s = m_reuse; s-- > 0;) {
        unsigned char* slab = m_slabs[s].get();
        const size_t end = s + 1 == m_reuse ? m_used : kSlabSize / m_blockSize * m_blockSize;
        for (size_t at = end; at > 0;) {
            at -= m_blockSize;
            visit(slab + at);
        }
    }
}

XMLParser::TagPtr XMLParser::NewTag() {
    static_assert(sizeof(XMLTag) <= 1024 && alignof(XMLTag) <= alignof(std::max_align_t));
    return TagPtr(new (m_arena.Allocate()) XMLTag);
}

XMLTagList* XMLParser::NewList() {
    static_assert(std::is_trivially_destructible_v<XMLTagList>); // never destroyed one by one
    return new (m_listArena.Allocate()) XMLTagList;
}

void XMLParser::FreeTree(XMLTag* tag) noexcept {
    // The tags still to free form a list through their Parent fields, which
    // freeing no longer needs: no recursion and no allocation, however deep
    // or wide the tree.
    if (!tag) return;
    tag->Parent = nullptr;
    XMLTag* pending = tag;
    while (pending) {
        XMLTag* t = pending;
        pending = t->Parent;
        if (XMLTagList* list = t->Children) {
            for (XMLTag* c = list->First; c;) {
                XMLTag* after = c == list->Last ? nullptr : c->NextSibling;
                c->Parent = pending;
                pending = c;
                c = after;
            }
        }
        TagDestroyer()(t);
    }
}

void XMLParser::FreeDocument() noexcept {
    // Every tag of the load, in the tree or not, is a block of the tag arena:
    // destroying them slab by slab walks memory in order, where following the
    // tree's links would wait on each tag in turn. Newest first: freeing the
    // oldest strings first made the allocator give the heap's top back to the
    // system, only for the next load to fault it in again.
    m_arena.ForEach([](void* block) { static_cast<XMLTag*>(block)->~XMLTag(); });
    m_pending = nullptr;
    m_document = nullptr;
    m_current = nullptr;
    m_arena.Release();
    m_listArena.Release();
}

void XMLParser::AppendChild(XMLTag* parent, XMLTag* tag) {
    if (!parent->Children) {
        parent->Children = NewList();
        parent->HasChildren = 1;
    }
    XMLTagList* list = parent->Children;
    if (list->Last)
        list->Last->NextSibling = tag;
    else
        list->First = tag;
    list->Last = tag;
    tag->Parent = parent;
}

void XMLParser::Link(TagPtr tag, XMLTag*& out) {
    XMLTag* parent = m_current;
    switch (tag->Type) {
    case kXMLTagStart:
        if (m_rootClosed) Fail(kTagNotAllowed);
        if (parent == m_document) m_rootStarted = true;
        AppendChild(parent, tag.get());
        m_current = tag.get();
        out = tag.release();
        return;
    case kXMLTagEnd: {
        if (m_rootClosed) Fail(kTagNotAllowed);
        if (!(parent->Name == tag->Name)) Fail(kCloseTagMismatch);
        if (parent->EntityDepth != tag->EntityDepth) Fail(kCloseTagEntity);
        XMLTag* grand = parent->Parent;
        AppendChild(grand, tag.get()); // the start tag is the last child there
        m_current = grand;
        if (grand == m_document) m_rootClosed = true;
        out = tag.release();
        return;
    }
    case kXMLTagDeclaration:
        Fail(kMisplacedDeclaration);
    default:
        break;
    }
    const int32_t type = tag->Type;
    if (!m_rootStarted) {
        if (type != kXMLTagEmpty && type != kXMLTagDocType && type != kXMLTagComment &&
            type != kXMLTagPI)
            Fail(kTagNotAllowed);
    } else if (m_rootClosed) {
        if (type != kXMLTagComment && type != kXMLTagPI) Fail(kTagNotAllowed);
    }
    AppendChild(parent, tag.get());
    XMLTag* t = tag.release();
    if (type == kXMLTagEmpty) {
        if (parent == m_document) m_rootStarted = true;
        TagPtr end = NewTag();
        end->Type = kXMLTagEnd;
        end->Name = t->Name;
        m_item.assign(u"</");
        m_item.append(t->Name.Data(), static_cast<size_t>(t->Name.Length()));
        m_item += u'>';
        end->RawText = ToUni(m_item);
        end->EntityDepth = t->EntityDepth;
        t->Type = kXMLTagStart; // its raw text lost the "/" when it was read
        m_current = t;
        m_pending = end.release();
    }
    out = t;
}
